// The payload of one batch datagram: the record as one line of UTF-8 JSON text.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "batch/behaviour_record.h"

namespace trelvik {

// Room for any record, every byte of its names and values escaped to six bytes.
inline constexpr std::size_t kMaxRecordText =
    2 + kRecordMembers * (3 + 2 + 6 * kNameCapacity + 3 + 2 + 6 * kValueCapacity + 1);

// Writes the payload into out and returns its length: "{", then per member in byte order of
// the names three spaces, the quoted name, " : ", the quoted value and "," between members,
// then "}". No line feed and no terminator.
std::size_t WriteRecordText(const BehaviourRecord& record, std::span<char, kMaxRecordText> out);
std::string RecordText(const BehaviourRecord& record);

}  // namespace trelvik
