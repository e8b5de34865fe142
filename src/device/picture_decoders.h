#pragma once
// The picture decoders behind renderPicture: PNG with libpng, JPEG with
// libjpeg, BMP read here. Each turns the file straight into the dots the
// printing needs, row by row, under error handlers that print nothing and
// keep the library's reason; every failure frees all the decoder allocated.

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/picture.h"

namespace tavrix::picture {

// A picture file that cannot be decoded, with the reason (for the log).
class UndecodablePicture : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A decoded picture as dots: `width` x `height` bytes, row after row, 1
// where the pixel prints dark (the mean of its red, green and blue values,
// or its grey value, is below 128), else 0. An alpha channel is not read.
struct Dots {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> dark;
    // The first warning of the decoder on a picture it still loads (for the
    // log), empty when there was none.
    std::string warning;
};

// The unsigned value of the `bytes` bytes at `p`, least significant first.
std::uint32_t littleEndian(const unsigned char* p, int bytes) noexcept;

// The unsigned value of the `bytes` bytes at `p`, most significant first.
std::uint32_t bigEndian(const unsigned char* p, int bytes) noexcept;

// Refuses a picture larger than the limits (the "too large" failure); the
// decoders call it once the header is read, before the pixels are allocated.
void checkPictureSize(std::uint32_t width, std::uint32_t height, const GraphicsLimits& limits);

// Decode the file from its current position; UndecodablePicture when it is
// not a whole, sound picture of that kind. Nothing after the last row is
// read but a PNG's end chunk: the PNG chunks before it are stepped over by
// their lengths, and a single-scan JPEG is left at its last row.
Dots decodePng(std::FILE* file, const GraphicsLimits& limits);
Dots decodeJpeg(std::FILE* file, const GraphicsLimits& limits);

// A BMP file of `size` bytes from its start: uncompressed rows of 1, 4, 8,
// 16, 24 or 32 bits (bit fields for 16 and 32), bottom-up or top-down. The
// header, the palette and every pixel row must lie within the file, and
// every palette index within the palette.
Dots decodeBmp(std::FILE* file, std::uint64_t size, const GraphicsLimits& limits);

}  // namespace tavrix::picture
