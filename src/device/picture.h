#pragma once
// Pictures for the graphics buffer: a picture file decoded in-process (PNG,
// JPEG and BMP, chosen by the file name's extension), checked against the
// device's graphics limits, turned into black and white dots and placed in
// the graphics line.

#include <cstdint>
#include <string>
#include <vector>

namespace tavrix::picture {

// The device's graphics buffer as a picture sees it.
struct GraphicsLimits {
    std::uint32_t lineDots = 0;   // W: dots per line (a multiple of 8)
    std::uint32_t lineCount = 0;  // H: lines of the buffer
};

// A picture in device lines: `height` lines of lineDots / 8 bytes each, as
// they are sent (the leftmost dot of a byte is its least significant bit).
struct PictureLines {
    std::uint32_t width = 0;   // pixels
    std::uint32_t height = 0;  // pixels, one line each
    std::size_t lineBytes = 0;
    std::vector<std::uint8_t> bytes;
};

// The decoder of a file name by its extension (case-insensitive): "png",
// "jpg"/"jpeg"/"jpe", "bmp"; empty for any other.
std::string decoderFor(const std::string& path);

// Decodes the file, checks its size against the limits and the room from
// `firstLine` on, and renders it: a pixel is dark when the mean of its red,
// green and blue values is below 128 (the grey value for grey pictures; an
// alpha plane is not read). Alignment 0 left, 2 right, any other centred.
// Failures of the picture are BadCommandResultException 9 "Invalid bmp file:
// {}" with the detail; a file that is not a regular file, cannot be opened or
// is not a whole picture of its kind fails so with the path as the detail
// (the reason is logged). Nothing is printed on the standard error.
PictureLines renderPicture(const std::string& path, const GraphicsLimits& limits, std::uint16_t firstLine,
                           std::uint8_t alignment);

}  // namespace tavrix::picture
