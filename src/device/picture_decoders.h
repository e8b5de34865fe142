#pragma once
// The picture decoders behind renderPicture. PNG and JPEG are decoded with
// libpng and libjpeg directly, under error handlers that print nothing and
// keep the library's reason; every failure frees all the decoder allocated.
// BMP files are checked to be whole before CImg reads them.

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "device/picture.h"

namespace tavrix::picture {

// A picture file that cannot be decoded, with the reason (for the log).
class UndecodablePicture : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decoded samples, plane after plane, `width` x `height` values of 0 to 255
// each: one grey plane or red, green and blue, then an alpha plane when the
// picture has one.
struct Samples {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t planes = 0;
    std::vector<std::uint8_t> values;
};

// Refuses a picture larger than the limits (the "too large" failure); the
// decoders call it once the header is read, before the pixels are allocated.
void checkPictureSize(std::uint32_t width, std::uint32_t height, const GraphicsLimits& limits);

// Decode the whole file from its current position; UndecodablePicture when
// it is not a whole, sound picture of that kind.
Samples decodePng(std::FILE* file, const GraphicsLimits& limits);
Samples decodeJpeg(std::FILE* file, const GraphicsLimits& limits);

// Reads the BMP header at the file's current position and checks that the
// file holds everything a reader of the header takes from it: a supported
// bit depth without compression, a palette no larger than the depth allows,
// and the palette and every pixel row within the file's `size` bytes.
void checkWholeBmp(std::FILE* file, std::uint64_t size);

}  // namespace tavrix::picture
