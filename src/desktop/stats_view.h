// What Tollgate did over the last 30 days: a chart of the daily counts
// (held, challenged, released, deleted, expired, passed), one line each,
// and their totals beside the totals of all time.
//
// Drawn with QPainter: six lines over thirty days need no chart library,
// and the picture is the same on every platform Qt runs on, offscreen too.
//
//   StatsWindow window(dailySeries(log.counts(), clock.today(), 30), parent);
//   window.exec();
#pragma once

#include <QDialog>
#include <QWidget>

#include "stats/daily_series.h"

class QTableWidget;

namespace tollgate::desktop {

class StatsChart final : public QWidget {
 public:
  explicit StatsChart(DailySeries series, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {760, 320}; }
  // The highest value of the y axis: a round number at or above every count.
  std::int64_t axisTop() const { return axisTop_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DailySeries series_;
  std::int64_t axisTop_ = 0;
};

class StatsWindow final : public QDialog {
 public:
  explicit StatsWindow(DailySeries series, QWidget* parent = nullptr);
  QTableWidget& totals() { return *totals_; }
  StatsChart& chart() { return *chart_; }

 private:
  StatsChart* chart_;
  QTableWidget* totals_;
};

// The colour of a counter's line and swatch.
QColor colourOf(const std::string& counter);

}  // namespace tollgate::desktop
