// The datagrams of `batch --from-file`: one a line, read and checked before anything is sent.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace trelvik::cli {

// Each line (its bytes without the line feed; a last line without one counts too) becomes one
// datagram, or with gzip the checked zlib stream of it, made as the single send makes it.
// False with a problem that names the first line that cannot be a datagram of at most
// maxPayload bytes (with gzip: a text the single send could not compress).
bool ReadReplay(std::istream& in, bool gzip, std::size_t maxPayload,
                std::vector<std::string>& datagrams, std::string& problem);

}  // namespace trelvik::cli
