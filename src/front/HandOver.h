#pragma once

#include <expected>
#include <string>
#include <vector>

namespace pelmar::front {

// Hands `arguments` to the tray application that owns "org.pelmar.Pelmar" on
// the session bus and waits until it has taken them (not acted on them). True
// when it took them; false when there is no session bus or nobody owns the
// name; otherwise the bus's or the instance's error, a sentence. libdbus
// only: nothing of Qt is loaded for this.
std::expected<bool, std::string> handOver(const std::vector<std::string>& arguments);

}  // namespace pelmar::front
