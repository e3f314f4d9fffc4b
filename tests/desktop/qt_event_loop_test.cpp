// The platform event loop on Qt's: timers, posted tasks from other threads,
// readable descriptors, and the start-up pause that keeps windows painting
// but holds the system's own events back.
#include <unistd.h>

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <thread>

#include "desktop/qt_event_loop.h"

using tollgate::desktop::QtEventLoop;

class QtEventLoopTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void tasksRunInOrderOnTheLoopAndTimersWaitTheirTime() {
    QtEventLoop loop;
    std::vector<std::string> ran;
    loop.postAfter(30, [&] { ran.push_back("timer"); });
    std::thread other([&] { loop.post([&] { ran.push_back("from a thread"); }); });
    other.join();
    loop.post([&] { ran.push_back("posted"); });
    QElapsedTimer clock;
    clock.start();
    loop.waitMilliseconds(60);
    QVERIFY(clock.elapsed() >= 60);
    QCOMPARE(ran, (std::vector<std::string>{"from a thread", "posted", "timer"}));
  }

  void aReadableDescriptorIsDeliveredUntilUnwatched() {
    QtEventLoop loop;
    int fds[2];
    QVERIFY(::pipe(fds) == 0);
    int reads = 0;
    auto id = loop.watchReadable(fds[0], [&] {
      char byte;
      if (::read(fds[0], &byte, 1) == 1) ++reads;
    });
    QVERIFY(::write(fds[1], "x", 1) == 1);
    QVERIFY(QTest::qWaitFor([&] { return reads == 1; }, 1000));
    loop.unwatch(id);
    QVERIFY(::write(fds[1], "y", 1) == 1);
    loop.waitMilliseconds(50);
    QCOMPARE(reads, 1);
    ::close(fds[0]);
    ::close(fds[1]);
  }

  void thePauseHoldsBackTheSystemsEventsButNotTheWindows() {
    QtEventLoop loop;
    int fds[2];
    QVERIFY(::pipe(fds) == 0);
    std::vector<std::string> ran;
    loop.watchReadable(fds[0], [&] {
      char byte;
      if (::read(fds[0], &byte, 1) == 1) ran.push_back("mail");
    });
    QVERIFY(::write(fds[1], "x", 1) == 1);
    loop.post([&] { ran.push_back("posted"); });
    int windowEvents = 0;
    QTimer::singleShot(10, [&] { ++windowEvents; });  // stands for painting and clicks
    loop.sleepMilliseconds(80);
    QCOMPARE(windowEvents, 1);
    QVERIFY(ran.empty());
    QVERIFY(QTest::qWaitFor([&] { return ran.size() == 2; }, 1000));
    ::close(fds[0]);
    ::close(fds[1]);
  }

  void runEndsWithStop() {
    QtEventLoop loop;
    loop.postAfter(10, [&] { loop.stop(); });
    loop.run();
    loop.stop();
    loop.run();  // a stop asked for before run ends it at once
  }
};

QTEST_MAIN(QtEventLoopTest)
#include "qt_event_loop_test.moc"
