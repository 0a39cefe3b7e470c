#include "service/ImageHeader.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace vardeen {
namespace {

// libjpeg reports errors through a function that must not return: it jumps back to the
// reader, where only the library's own structures are left to free.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
};

[[noreturn]] void leaveJpeg(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->escape, 1);
}

// The decoder goes on past warnings (stray bytes between markers, a missing end), so the
// reader does too; neither writes them anywhere.
void ignoreJpegMessage(j_common_ptr) {}

std::optional<ImageFileSize> jpegSize(std::string_view bytes) {
    jpeg_decompress_struct info{};
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = leaveJpeg;
    errors.manager.output_message = ignoreJpegMessage;
    if (setjmp(errors.escape)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&info, TRUE);
    const ImageFileSize size{info.image_width, info.image_height};
    jpeg_destroy_decompress(&info);
    return size;
}

struct PngInput {
    std::string_view left;
};

void readPng(png_structp png, png_bytep out, png_size_t count) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (count > input->left.size()) {
        png_error(png, "the file ends inside its header");
    }
    std::memcpy(out, input->left.data(), count);
    input->left.remove_prefix(count);
}

[[noreturn]] void leavePng(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void ignorePngWarning(png_structp, png_const_charp) {}

std::optional<ImageFileSize> pngSize(std::string_view bytes) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, leavePng, ignorePngWarning);
    if (png == nullptr) {
        return std::nullopt;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    PngInput input{bytes};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_set_read_fn(png, &input, readPng);
    png_read_info(png, info);
    const ImageFileSize size{png_get_image_width(png, info), png_get_image_height(png, info)};
    png_destroy_read_struct(&png, &info, nullptr);
    return size;
}

} // namespace

std::optional<ImageFileSize> imageFileSize(std::string_view bytes) {
    // The signatures by which OpenCV picks these two decoders.
    std::optional<ImageFileSize> size;
    if (bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
        size = pngSize(bytes);
    } else if (bytes.substr(0, 3) == "\xff\xd8\xff") {
        size = jpegSize(bytes);
    }
    if (!size || size->pixels() == 0) {
        return std::nullopt;
    }
    return size;
}

} // namespace vardeen
