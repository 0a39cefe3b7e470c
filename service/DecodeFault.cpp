#include "service/DecodeFault.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace vardeen {
namespace {

// libjpeg reports through this: an error ends the decode, a warning is kept. Only plain
// C members, as the decode leaves by longjmp.
struct JpegReport {
    jpeg_error_mgr base;
    std::jmp_buf escape;
    bool rowsDone = false;
    bool faulty = false;
    char message[JMSG_LENGTH_MAX] = {};
};

void keepFirst(JpegReport& report, j_common_ptr cinfo) {
    if (!report.faulty) {
        report.faulty = true;
        (*cinfo->err->format_message)(cinfo, report.message);
    }
}

void jpegError(j_common_ptr cinfo) {
    auto* report = reinterpret_cast<JpegReport*>(cinfo->err);
    keepFirst(*report, cinfo);
    std::longjmp(report->escape, 1);
}

void jpegMessage(j_common_ptr cinfo, int level) {
    auto* report = reinterpret_cast<JpegReport*>(cinfo->err);
    // A negative level is a warning: data missing or corrupt, replaced by grey. Once every
    // row is decoded the pixels are whole, and what the trailer lacks (a missing end
    // marker, padding before it) no longer matters.
    if (level < 0 && !report->rowsDone) {
        keepFirst(*report, cinfo);
    }
}

std::optional<std::string> jpegFault(const unsigned char* data, std::size_t size) {
    jpeg_decompress_struct cinfo;
    JpegReport report;
    cinfo.err = jpeg_std_error(&report.base);
    report.base.error_exit = jpegError;
    report.base.emit_message = jpegMessage;
    if (setjmp(report.escape) == 0) {
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
        jpeg_read_header(&cinfo, TRUE);
        // Every coefficient is still entropy-decoded, which is where damage shows; the
        // smallest scale spares the inverse transform and the colour work.
        cinfo.scale_num = 1;
        cinfo.scale_denom = 8;
        cinfo.dct_method = JDCT_IFAST;
        cinfo.do_fancy_upsampling = FALSE;
        jpeg_start_decompress(&cinfo);
        JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(
            reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
            cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
        while (cinfo.output_scanline < cinfo.output_height) {
            jpeg_read_scanlines(&cinfo, row, 1);
        }
        report.rowsDone = true;
        jpeg_finish_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    if (report.faulty) {
        return std::string(report.message);
    }
    return std::nullopt;
}

// libpng's reading from memory; running past the end is an error like any other.
struct PngSource {
    const unsigned char* data;
    std::size_t size;
    std::size_t at;
    bool rowsDone;
    char message[256];
};

void pngRead(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (count > source->size - source->at) {
        png_error(png, "the file ends before its image data does");
    }
    std::memcpy(out, source->data + source->at, count);
    source->at += count;
}

void pngError(png_structp png, png_const_charp text) {
    auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
    std::snprintf(source->message, sizeof source->message, "%s", text);
    png_longjmp(png, 1);
}

// Warnings concern ancillary chunks (a colour profile, text), never the pixels.
void pngWarning(png_structp, png_const_charp) {}

std::optional<std::string> pngFault(const unsigned char* data, std::size_t size) {
    PngSource source{data, size, 0, false, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, pngError, pngWarning);
    if (!png) {
        return std::nullopt;
    }
    png_infop info = png_create_info_struct(png);
    png_bytep volatile row = nullptr;
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &source, pngRead);
        png_read_info(png, info);
        const int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        row = static_cast<png_bytep>(png_malloc(png, png_get_rowbytes(png, info)));
        const png_uint_32 rows = png_get_image_height(png, info);
        for (int pass = 0; pass < passes; ++pass) {
            for (png_uint_32 y = 0; y < rows; ++y) {
                png_read_row(png, row, nullptr);
            }
        }
        source.rowsDone = true;
    }
    png_free(png, row);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (!source.rowsDone) {
        return std::string(source.message);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> decodeFault(const unsigned char* data, std::size_t size) {
    if (size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff) {
        return jpegFault(data, size);
    }
    if (size >= 8 && png_sig_cmp(data, 0, 8) == 0) {
        return pngFault(data, size);
    }
    return std::nullopt;
}

} // namespace vardeen
