#include "core/signin/port_claims.h"

namespace qm::signin {

std::unique_ptr<PortClaims::Claim> PortClaims::take(std::uint16_t port,
                                                    std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (auto it = holders_.find(port); it != holders_.end()) {
    it->second.superseded = true;
    if (it->second.socket != nullptr) it->second.socket->interrupt();
    // An earlier listener still closing after the limit keeps its port: the
    // new one then fails to bind, with the system's text.
    released_.wait_for(lock, limit, [&] { return !holders_.contains(port); });
  }
  const std::uint64_t id = ++next_id_;
  holders_[port] = Holder{id, nullptr, false};
  return std::make_unique<Claim>(*this, port, id);
}

PortClaims& PortClaims::of_process() {
  // Never destroyed: listener threads may still end while the process exits.
  static auto* claims = new PortClaims;
  return *claims;
}

void PortClaims::hold(std::uint16_t port, std::uint64_t id, platform::TcpListenSocket* socket) {
  std::lock_guard lock(mutex_);
  auto it = holders_.find(port);
  if (it == holders_.end() || it->second.id != id) {
    // Taken over before it was bound.
    socket->interrupt();
    return;
  }
  it->second.socket = socket;
  if (it->second.superseded) socket->interrupt();
}

bool PortClaims::superseded(std::uint16_t port, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = holders_.find(port);
  return it == holders_.end() || it->second.id != id || it->second.superseded;
}

void PortClaims::release(std::uint16_t port, std::uint64_t id,
                         std::unique_ptr<platform::TcpListenSocket> socket) {
  std::lock_guard lock(mutex_);
  // Closed under the lock: no take can reach the socket any more.
  socket.reset();
  auto it = holders_.find(port);
  if (it == holders_.end() || it->second.id != id) return;
  holders_.erase(it);
  released_.notify_all();
}

}  // namespace qm::signin
