#pragma once

#include <QString>
#include <functional>

// Lines for whoever looks after the program: a warning to the system log
// (syslog) and the same line on standard error.
namespace pelmar::SystemLog {

// Any thread. The line is written whole, with its line feed.
void warn(const QString& line);

// Tests catch the lines here instead; an empty function restores the system log.
void setSink(std::function<void(const QString&)> sink);

}  // namespace pelmar::SystemLog
