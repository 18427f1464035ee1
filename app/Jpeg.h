// Decodes a JPEG held in memory with libjpeg, without Qt's image plugins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvath {

struct TJpegPicture {
    int Width = 0;
    int Height = 0;
    int Components = 0;            // in the file: 3 for colour
    bool Progressive = false;      // as stored in the file
    std::vector<std::uint8_t> Rgb; // Width * Height * 3, top row first
};

// False, with the reason in error, when the data is not a JPEG libjpeg reads.
bool DecodeJpeg(const std::uint8_t* data, std::size_t size, TJpegPicture& picture, std::string& error);

} // namespace korvath
