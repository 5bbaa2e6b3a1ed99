#pragma once
// The channel's raw reads and writes, without the check for a host that
// ReadInput and WriteOutput make first.

#include <cstddef>

namespace filterclient::detail {

// One read; the bytes read, 0 when the read fails.
std::size_t read_channel(void* buffer, std::size_t count);
// One write; the count written is not checked.
void write_channel(const void* buffer, std::size_t count);

}  // namespace filterclient::detail
