/*
 * Decodes the first image of an in-memory GIF to RGBA through giflib. Both entry points wrap the
 * bytes in a Reader, open a giflib handle on it, give that handle to a Closer and run read_header,
 * which leaves the stream just past the first image descriptor. Probing ends there; decoding goes
 * on from that exact position, reading index rows and mapping them through a palette. Giflib pulls
 * its input through read_bytes, so the Reader has to outlive the handle.
 */
#include "core/formats/gif.hpp"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gif_lib.h>

#include "core/formats/decode_limits.hpp"

namespace kestro::core {
namespace {

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

int read_bytes(GifFileType* gif, GifByteType* buf, int len) {
    auto* r = static_cast<Reader*>(gif->UserData);
    // pos never passes size, since each read adds at most what is left, so this cannot wrap.
    const std::size_t left = r->size - r->pos;
    // Near the end fewer bytes than asked are returned, and giflib takes the short count as a read
    // error. With 3 bytes left and len 10, n is 3.
    const std::size_t n = len < 0 ? 0 : (static_cast<std::size_t>(len) < left ? static_cast<std::size_t>(len) : left);
    std::memcpy(buf, r->data + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

ChainedError gif_error(int code) {
    const char* text = GifErrorString(code);
    return ChainedError(std::string("gif: ") + (text != nullptr ? text : "unknown error"));
}

// Closing also frees the colour tables and the image descriptor data that decode_gif points into,
// so the Closer must live until the last row is converted.
struct Closer {
    GifFileType* gif;
    ~Closer() {
        int ignored = 0;
        if (gif != nullptr) DGifCloseFile(gif, &ignored);
    }
};

// The logical screen, read up to the first image's descriptor; gives the
// transparent index of that image. The image is checked too: its rows are
// decoded even where they fall off the screen.
Result<ImageHeader> read_header(GifFileType* gif, int& transparent) {
    const std::uint64_t sw = gif->SWidth > 0 ? static_cast<std::uint64_t>(gif->SWidth) : 0;
    const std::uint64_t sh = gif->SHeight > 0 ? static_cast<std::uint64_t>(gif->SHeight) : 0;
    if (sw == 0 || sh == 0) return ChainedError("gif: the logical screen has no pixels");
    const ImageHeader screen{sw, sh};
    if (auto s = check_decode_limit(screen); !s) return s.take_error();

    transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return gif_error(gif->Error);
        if (type == TERMINATE_RECORD_TYPE) return ChainedError("gif: the file holds no image");
        if (type == EXTENSION_RECORD_TYPE) {
            int ext_code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &ext_code, &ext) == GIF_ERROR) return gif_error(gif->Error);
            // ext[0] is the sub-block's length and its data starts at ext + 1; a graphics control
            // block carries 4 bytes.
            if (ext_code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
                GraphicsControlBlock gcb;
                // Giflib gives -1 when the block names no transparent colour. If several such
                // blocks precede the image, the last one read wins.
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
            }
            // The remaining sub-blocks must be drained until ext is null, or the next record type
            // would be read from the middle of this extension.
            while (ext != nullptr) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return gif_error(gif->Error);
            }
            continue;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) break;
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR) return gif_error(gif->Error);
    const GifImageDesc& desc = gif->Image;
    if (desc.ColorMap == nullptr && gif->SColorMap == nullptr)
        return ChainedError("gif: the image has no colour table");
    if (desc.Width <= 0 || desc.Height <= 0) return ChainedError("gif: the image has no pixels");
    const ImageHeader image{static_cast<std::uint64_t>(desc.Width), static_cast<std::uint64_t>(desc.Height)};
    // decode_gif sizes its row buffer by this width, which may exceed the screen's.
    if (auto s = check_decode_limit(image); !s) return s.take_error();
    return screen;
}

Result<GifFileType*> open_gif(Reader& reader) {
    int code = 0;
    // Opening already reads the signature and screen descriptor through read_bytes. On failure
    // there is no handle to ask, so the error comes back in code.
    GifFileType* gif = DGifOpen(&reader, read_bytes, &code);
    if (gif == nullptr) return gif_error(code);
    return gif;
}

}  // namespace

Result<ImageHeader> probe_gif(std::span<const std::uint8_t> data) {
    Reader reader{data.data(), data.size(), 0};
    auto gif = open_gif(reader);
    if (!gif) return gif.take_error();
    Closer closer{*gif};
    int transparent = -1;
    return read_header(*gif, transparent);
}

Result<DecodedImage> decode_gif(std::span<const std::uint8_t> data) {
    Reader reader{data.data(), data.size(), 0};
    auto opened = open_gif(reader);
    if (!opened) return opened.take_error();
    GifFileType* gif = *opened;
    Closer closer{gif};
    int transparent = -1;
    auto header = read_header(gif, transparent);
    if (!header) return header.take_error();
    const std::uint64_t sw = header->width, sh = header->height;
    const GifImageDesc& desc = gif->Image;
    // The image's own table takes precedence over the global one; read_header has made sure that
    // at least one exists.
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;

    auto made = RgbaImage::try_create(sw, sh);
    if (!made) return made.take_error();
    RgbaImage img = std::move(made).value();
    std::vector<GifPixelType> line;
    try {
        line.resize(static_cast<std::size_t>(desc.Width));
    } catch (const std::bad_alloc&) {
        return ChainedError("gif: out of memory");
    }

    std::uint8_t palette[256][4] = {};  // indices past the table stay transparent
    const int colours = map->ColorCount < 256 ? map->ColorCount : 256;
    for (int i = 0; i < colours; ++i) {
        palette[i][0] = map->Colors[i].Red;
        palette[i][1] = map->Colors[i].Green;
        palette[i][2] = map->Colors[i].Blue;
        palette[i][3] = 255;
    }
    // -1 means no transparent index. Clearing the entry sets its alpha to 0, which put_row takes
    // as "leave the pixel alone".
    if (transparent >= 0 && transparent < 256) std::memset(palette[transparent], 0, 4);

    const std::int64_t left = desc.Left;
    const std::int64_t top = desc.Top;
    const std::int64_t fw = desc.Width;
    const std::int64_t fh = desc.Height;
    // Copies the decoded line onto the screen, clipped to it. With a screen 10 wide, left 8 and a
    // frame 5 wide, columns 8 and 9 are written and the loop stops at 10.
    auto put_row = [&](std::int64_t row) {
        const std::int64_t y = top + row;
        if (y < 0 || y >= static_cast<std::int64_t>(sh)) return;
        std::uint8_t* d = img.row(static_cast<std::uint32_t>(y));
        for (std::int64_t x = 0; x < fw; ++x) {
            const std::int64_t X = left + x;
            if (X >= static_cast<std::int64_t>(sw)) break;
            // A pixel index is one byte and the palette has 256 rows, so no index can fall outside
            // it.
            const std::uint8_t* c = palette[line[static_cast<std::size_t>(x)]];
            if (c[3] != 0) std::memcpy(d + X * 4, c, 4);
        }
    };
    if (desc.Interlace) {
        // Interlaced rows arrive in four passes. For a height of 10 the order is 0, 8, then 4,
        // then 2, 6, then 1, 3, 5, 7, 9, so each row is filled once.
        static constexpr int kStart[4] = {0, 4, 2, 1};
        static constexpr int kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (std::int64_t row = kStart[pass]; row < fh; row += kStep[pass]) {
                // Rows are compressed as one sequential stream, so even a row that put_row will
                // discard has to be read.
                if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return gif_error(gif->Error);
                put_row(row);
            }
        }
    } else {
        for (std::int64_t row = 0; row < fh; ++row) {
            // A failed read drops the whole picture; rows already placed are not returned.
            if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return gif_error(gif->Error);
            put_row(row);
        }
    }
    return DecodedImage{std::move(img), 1};
}

}  // namespace kestro::core
