#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The fuzzer's bytes as the text a reply reader is given: the reply body of
// an HTTP request, which may hold any byte including NUL.
inline std::string FuzzText(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}
