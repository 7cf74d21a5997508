#pragma once

// The fake media player tool (tests/tools/FakePlayer.cpp) as a child process
// on the current session bus: started with its options, driven through its
// standard input, its log of calls read back.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <chrono>

namespace pelmar::test {

class FakePlayerProcess {
public:
    FakePlayerProcess() { process_.setProcessChannelMode(QProcess::SeparateChannels); }
    ~FakePlayerProcess() { stop(); }
    FakePlayerProcess(const FakePlayerProcess&) = delete;
    FakePlayerProcess& operator=(const FakePlayerProcess&) = delete;

    // Starts `program NAME options…` and waits until it owns its name.
    bool start(const QString& program, const QString& name, const QStringList& options = {}) {
        name_ = QStringLiteral("org.mpris.MediaPlayer2.") + name;
        process_.start(program, QStringList{name} + options);
        return waitFor(QStringLiteral("ready"));
    }
    // Sends one command line and waits until the player took it.
    bool command(const QString& line) {
        const QString done = QStringLiteral("done ") + line.section(QLatin1Char(' '), 0, 0);
        const int before = int(count(done));
        process_.write((line + QLatin1Char('\n')).toUtf8());
        return waitFor(done, before);
    }
    // Asks it to quit and waits until it is gone.
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.write("quit\n");
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    const QString& busName() const { return name_; }
    // The calls it got so far ("PlayPause", "GetAll org.mpris.MediaPlayer2.Player", …).
    QStringList calls() {
        readAll();
        QStringList out;
        for (const QString& line : lines_)
            if (line.startsWith(QLatin1String("call "))) out << line.mid(5);
        return out;
    }
    bool waitForCall(const QString& call, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return waitUntilTrue([&] { return calls().contains(call); }, timeout);
    }
    void clearCalls() {
        readAll();
        lines_.removeIf([](const QString& l) { return l.startsWith(QLatin1String("call ")); });
    }

private:
    qsizetype count(const QString& line) {
        readAll();
        return lines_.count(line);
    }
    // Waits until one more line than `before` equals `line`.
    bool waitFor(const QString& line, int before = 0) {
        return waitUntilTrue([&] { return count(line) > before; }, std::chrono::seconds(10));
    }
    template <class F>
    bool waitUntilTrue(F&& done, std::chrono::milliseconds timeout) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > timeout.count() || process_.state() == QProcess::NotRunning) return done();
            process_.waitForReadyRead(20);
            QCoreApplication::processEvents();
        }
        return true;
    }
    void readAll() {
        buffer_ += process_.readAllStandardOutput();
        for (qsizetype end; (end = buffer_.indexOf('\n')) >= 0;) {
            lines_ << QString::fromUtf8(buffer_.left(end));
            buffer_.remove(0, end + 1);
        }
    }

    QProcess process_;
    QString name_;
    QByteArray buffer_;
    QStringList lines_;
};

}  // namespace pelmar::test
