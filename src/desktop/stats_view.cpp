/*
 * Shows daily statistics as a line chart with one line per counter, next to a table of totals.
 * StatsChart works out axisTop_ once, from the highest count, and paintEvent then draws the
 * legend, grid, day labels and coloured paths from series_, sizing everything from the widget's
 * font. StatsWindow fills its table from a DailySeries before moving that series into the chart.
 * colourOf gives a counter the same colour in the legend, its line and its table row header.
 */
#include "desktop/stats_view.h"

#include <QDate>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace tollgate::desktop {

namespace {

// 1, 2, 5, 10, 20, 50, ...: the smallest such step that puts the highest
// count under five grid lines.
std::int64_t niceStep(std::int64_t highest) {
  // For example, with a highest count of 37, steps 1, 2 and 5 give 5, 10 and 25, all under 37;
  // step 10 gives 50, so the step is 10. Any highest count of 5 or less gives 1.
  std::int64_t step = 1;
  for (;;) {
    for (std::int64_t factor : {1, 2, 5})
      if (factor * step * 5 >= highest) return factor * step;
    step *= 10;
  }
}

QDate toQDate(platform::Date day) {
  // Converts through chrono's calendar type to read the year, month and day fields.
  const std::chrono::year_month_day ymd(day);
  return QDate(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
               static_cast<int>(static_cast<unsigned>(ymd.day())));
}

QString label(const std::string& counter) {
  QString text = QString::fromStdString(counter);
  // Capitalises only the first letter: "held" gives "Held". An empty name stays empty.
  return text.isEmpty() ? text : text.left(1).toUpper() + text.mid(1);
}

}  // namespace

QColor colourOf(const std::string& counter) {
  if (counter == kCountHeld) return QColor("#d9822b");
  if (counter == kCountChallenged) return QColor("#2f6fd6");
  if (counter == kCountReleased) return QColor("#3a9b3a");
  if (counter == kCountDeleted) return QColor("#cc3333");
  if (counter == kCountExpired) return QColor("#8a8a8a");
  // Any counter not matched above gets this colour.
  return QColor("#1f9e96");  // passed
}

StatsChart::StatsChart(DailySeries series, QWidget* parent) : QWidget(parent), series_(std::move(series)) {
  setObjectName("statsChart");
  setMinimumSize(560, 260);
  std::int64_t highest = 0;
  for (const auto& line : series_.series)
    for (auto n : line.perDay) highest = std::max(highest, n);
  // The floor of 1 gives an all-zero series an axis that runs from 0 to 1.
  const std::int64_t step = niceStep(std::max<std::int64_t>(highest, 1));
  // Rounds the highest count up to a multiple of the step: 37 with step 10 gives 40.
  axisTop_ = ((std::max<std::int64_t>(highest, 1) + step - 1) / step) * step;
}

void StatsChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), palette().base());
  const QFontMetrics metrics = fontMetrics();
  const int legendHeight = metrics.height() + 10;
  // The left margin fits the widest y label, which is axisTop_.
  const int left = metrics.horizontalAdvance(QString::number(axisTop_)) + 14;
  const QRect plot(left, legendHeight + 8, width() - left - 16, height() - legendHeight - metrics.height() - 24);
  // Nothing past the background is drawn when the plot area is too small or there are no days.
  if (plot.width() < 20 || plot.height() < 20 || series_.days.empty()) return;

  // Legend.
  int x = left;
  for (const auto& line : series_.series) {
    painter.fillRect(QRect(x, 6 + metrics.height() / 2 - 4, 14, 8), colourOf(line.counter));
    painter.setPen(palette().text().color());
    painter.drawText(QPoint(x + 18, 6 + metrics.ascent()), label(line.counter));
    // Moves past the swatch, the label and a gap before the next entry.
    x += 18 + metrics.horizontalAdvance(label(line.counter)) + 18;
  }

  // Grid and y axis.
  const std::int64_t step = niceStep(axisTop_);
  // Maps 0 to the bottom of the plot and axisTop_ to its top.
  auto yOf = [&](double value) { return plot.bottom() - value / static_cast<double>(axisTop_) * plot.height(); };
  for (std::int64_t value = 0; value <= axisTop_; value += step) {
    const int y = static_cast<int>(std::lround(yOf(static_cast<double>(value))));
    // The zero line is solid and the others are dotted.
    painter.setPen(QPen(palette().mid().color(), 1, value == 0 ? Qt::SolidLine : Qt::DotLine));
    painter.drawLine(plot.left(), y, plot.right(), y);
    painter.setPen(palette().text().color());
    painter.drawText(QRect(0, y - metrics.height() / 2, left - 6, metrics.height()), Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(value));
  }

  // Days on the x axis: every fifth, and the last (today).
  const int days = static_cast<int>(series_.days.size());
  auto xOf = [&](int day) {
    // A single day sits in the centre. Otherwise day 0 is at the left edge and the last day at the
    // right, evenly spread.
    return days == 1 ? plot.center().x() : plot.left() + day * plot.width() / static_cast<double>(days - 1);
  };
  painter.setPen(palette().text().color());
  for (int day = 0; day < days; ++day) {
    // Counting back from the last day keeps it labelled: 12 days labels days 1, 6 and 11.
    if ((days - 1 - day) % 5 != 0) continue;
    // The C locale keeps month names the same whatever the user's locale is.
    const QString text = QLocale::c().toString(toQDate(series_.days[static_cast<std::size_t>(day)]), "d MMM");
    const int textWidth = metrics.horizontalAdvance(text);
    // The clamp keeps labels at either edge inside the widget.
    const int tx = std::clamp(static_cast<int>(xOf(day)) - textWidth / 2, 0, width() - textWidth);
    painter.drawText(QPoint(tx, plot.bottom() + 6 + metrics.ascent()), text);
  }

  // One line per counter, with a dot on each day that counted something.
  for (const auto& line : series_.series) {
    QPainterPath path;
    for (int day = 0; day < days; ++day) {
      // Each counter's perDay must hold a value for every entry in days.
      const QPointF point(xOf(day), yOf(static_cast<double>(line.perDay[static_cast<std::size_t>(day)])));
      if (day == 0) path.moveTo(point);
      else path.lineTo(point);
    }
    painter.setPen(QPen(colourOf(line.counter), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.setBrush(colourOf(line.counter));
    for (int day = 0; day < days; ++day)
      if (line.perDay[static_cast<std::size_t>(day)] > 0)
        painter.drawEllipse(QPointF(xOf(day), yOf(static_cast<double>(line.perDay[static_cast<std::size_t>(day)]))), 2.5, 2.5);
  }
}

StatsWindow::StatsWindow(DailySeries series, QWidget* parent) : QDialog(parent) {
  setObjectName("statistics");
  setWindowTitle("Tollgate Statistics");
  const int days = static_cast<int>(series.days.size());
  auto* heading = new QLabel(QString("What Tollgate did, day by day, over the last %1 days").arg(days));
  // One row for each counter, and two columns.
  totals_ = new QTableWidget(static_cast<int>(series.series.size()), 2);
  totals_->setObjectName("statsTotals");
  totals_->setHorizontalHeaderLabels({QString("Last %1 days").arg(days), "All time"});
  totals_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  totals_->setSelectionMode(QAbstractItemView::NoSelection);
  totals_->setFocusPolicy(Qt::NoFocus);
  for (int row = 0; row < totals_->rowCount(); ++row) {
    const auto& line = series.series[static_cast<std::size_t>(row)];
    auto* name = new QTableWidgetItem(label(line.counter));
    name->setForeground(colourOf(line.counter));
    totals_->setVerticalHeaderItem(row, name);
    for (int column = 0; column < 2; ++column) {
      // Column 0 shows the total over the days shown, column 1 the all-time count.
      auto* cell = new QTableWidgetItem(QString::number(column == 0 ? line.total : line.allTime));
      cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      totals_->setItem(row, column, cell);
    }
  }
  totals_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  totals_->resizeColumnsToContents();
  // The fixed size is worked out from the header sizes so that the table fits all its rows and
  // columns.
  totals_->setFixedWidth(totals_->verticalHeader()->sizeHint().width() + totals_->horizontalHeader()->length() + 4);
  totals_->setFixedHeight(totals_->horizontalHeader()->height() + totals_->verticalHeader()->length() + 4);
  // The series is moved last, after the heading and table have read from it.
  chart_ = new StatsChart(std::move(series));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* body = new QHBoxLayout;
  body->addWidget(chart_, 1);
  body->addWidget(totals_, 0, Qt::AlignTop);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addLayout(body, 1);
  layout->addWidget(buttons);
  resize(1000, 420);
}

}  // namespace tollgate::desktop
