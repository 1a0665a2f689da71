// Hooks each operating system's implementation provides to the portable platform code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/sockets.h"

namespace trelvik::platform::detail {

// The system's own sockets start-up (WSAStartup); 0 on success.
int SystemSocketsStartup(std::uint16_t requestedVersion, std::uint16_t& grantedVersion);
void SystemSocketsCleanup();
// A new AF_INET or AF_INET6 datagram socket, or -1; status is always set.
std::intptr_t SystemOpenUdpSocket(IpFamily family, NetStatus& status);
void SystemCloseSocket(std::intptr_t handle);
// The system's text for an error of the given kind ("Message too long").
std::string SystemErrorText(NetErrc code, int systemError);
// The system's words for an errno or GetLastError() value ("No space left on device").
std::string SystemMessage(int systemError);

// An address literal, or a name looked up with the system's resolver; the address (port 0)
// of the first result of the chosen family. status is always set.
std::optional<IpEndpoint> SystemResolve(const std::string& host, FamilyChoice family,
                                        NetStatus* status);

// The segment fault the tests' seam has switched on.
SegmentFault CurrentSegmentFault();

// One reading of the system's wall clock, without a lock.
ClockReading SystemReadClock();

// Readies the calling thread to be handed asynchronous signals: called before the stop
// signals' handlers go in, and by each POSIX thread started here before it unblocks signals.
void SystemReadyThreadForSignals();

}  // namespace trelvik::platform::detail
