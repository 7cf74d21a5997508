#pragma once

#include <QProcess>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pelmar::test {

// The reply lines that `server` wrote since the last call, each parsed (a
// line that is not JSON comes back discarded); `buffer` keeps a line that
// has not ended yet.
inline std::vector<nlohmann::json> newReplies(QProcess& server, std::string& buffer) {
    buffer += server.readAllStandardOutput().toStdString();
    std::vector<nlohmann::json> replies;
    for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
        replies.push_back(nlohmann::json::parse(buffer.substr(0, end), nullptr, false));
        buffer.erase(0, end + 1);
    }
    return replies;
}

}  // namespace pelmar::test
