/*
 * Decodes an in-memory JPEG into packed RGB rows through libjpeg. DecodeJpeg checks for empty
 * input and owns the pixel vector and error text; DecodeInto runs the libjpeg calls and gets its
 * pixel memory through a callback. A libjpeg error jumps from OnError back into DecodeInto, which
 * returns false with the message.
 */
#include "Jpeg.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace korvath {

namespace {

// libjpeg's default error handler ends the process; this one jumps back.
struct ErrorManager {
    // Must stay the first member: OnError casts libjpeg's pointer to base back to the whole
    // ErrorManager.
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr info)
{
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

void OnMessage(j_common_ptr, int) {}

// Only plain C objects live in this frame, so the longjmp skips no destructor.
bool DecodeInto(const std::uint8_t* data, std::size_t size, int& width, int& height, int& components, bool& progressive,
                std::uint8_t* (*allocate)(void*, std::size_t), void* context, char* message)
{
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnError;
    errors.base.emit_message = OnMessage;
    errors.message[0] = '\0';
    // Set before the first libjpeg call that can fail; returns 0 now and 1 when OnError jumps
    // here.
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", errors.message);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    components = info.num_components;
    progressive = info.progressive_mode != 0;
    // Grayscale files are expanded too, so each output pixel takes 3 bytes whatever components
    // says.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    width = static_cast<int>(info.output_width);
    height = static_cast<int>(info.output_height);
    // No row padding: a 480 x 321 picture has a stride of 1440 and takes 462240 bytes.
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    std::uint8_t* pixels = allocate(context, stride * static_cast<std::size_t>(height));
    while (info.output_scanline < info.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the row address is worked out anew each
        // time.
        JSAMPROW row = pixels + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

bool DecodeJpeg(const std::uint8_t* data, std::size_t size, TJpegPicture& picture, std::string& error)
{
    picture = {};
    if (data == nullptr || size == 0) {
        error = "empty JPEG data";
        return false;
    }
    char message[JMSG_LENGTH_MAX] = {};
    const auto allocate = [](void* context, std::size_t bytes) {
        auto* rgb = static_cast<std::vector<std::uint8_t>*>(context);
        rgb->assign(bytes, 0);
        return rgb->data();
    };
    if (!DecodeInto(data, size, picture.Width, picture.Height, picture.Components, picture.Progressive, allocate,
                    &picture.Rgb, message)) {
        error = message;
        // An error midway leaves sizes and some rows filled in; the caller gets an empty picture
        // instead.
        picture = {};
        return false;
    }
    return true;
}

} // namespace korvath
