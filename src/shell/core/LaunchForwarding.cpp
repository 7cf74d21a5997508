// The Qt side of a launch request: the arguments that travel over the bus.
#include "shell/core/LaunchRequest.h"

#include <QStringList>
#include <algorithm>

namespace pelmar {

bool LaunchRequest::fitsForwarding(const QStringList& args) {
    // Exactly 64 arguments still pass, and an empty list passes too, reading as an empty request.
    if (args.size() > kMaxForwardedArguments) return false;
    return std::none_of(args.begin(), args.end(), [](const QString& arg) {
        // size() counts UTF-16 units, so a character outside the basic plane uses up two of the
        // 4096.
        return arg.size() > kMaxArgumentLength || arg.contains(QChar(0));
    });
}

std::optional<LaunchRequest> LaunchRequest::readForwarded(const QStringList& args) {
    if (!fitsForwarding(args)) return std::nullopt;
    std::vector<std::string> list;
    list.reserve(static_cast<std::size_t>(args.size()));
    for (const QString& arg : args) list.push_back(arg.toStdString());
    // The empty working directory makes read() skip relative package paths.
    return read(list, {});
}

QStringList LaunchRequest::toArguments() const {
    QStringList args;
    for (const std::string& arg : arguments()) args << QString::fromStdString(arg);
    return args;
}

}  // namespace pelmar
