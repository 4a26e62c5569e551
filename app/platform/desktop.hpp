#pragma once
// Desktop services that live on the dedicated GTK thread: the clipboard
// (which that thread owns and keeps serving to other programs while the
// window sleeps) and the desktop portal's dark-mode setting.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/image.hpp"

namespace kestro {

// Starts the GTK thread once; later calls do nothing. Every function below
// starts it on demand.
void start_desktop_thread();

// Loading GTK holds the dynamic loader's lock for some 15 ms, which the GL
// driver also takes while it draws, so the window's first frame comes
// first. The window thread calls hold_gtk_until_first_frame() once its
// window exists and first_frame_shown() after every buffer swap; between
// the two, a request from any other thread waits, and one from the window
// thread itself lifts the hold.
void hold_gtk_until_first_frame();
void first_frame_shown();

// The clipboard's image as the owner sent it (the first of the encoded
// types we read), not decoded. Errors: no image on the clipboard, clipboard
// unavailable or busy.
core::Result<std::vector<std::uint8_t>> clipboard_read_image_bytes();
core::Result<std::string> clipboard_read_text();
// The clipboard's text/uri-list, as file managers offer copied files.
core::Result<std::string> clipboard_read_uri_list();
// Offers the image (as PNG), a PNG file's bytes, or text to other programs
// until replaced.
core::Status clipboard_set_image(const core::RgbaImage& image);
core::Status clipboard_set_png(std::vector<std::uint8_t> png);
core::Status clipboard_set_text(std::string text);

// Hands what we put on the clipboard to a clipboard manager, if one runs,
// so a copied image survives the program.
void clipboard_store_at_exit();

// The portal's org.freedesktop.appearance color-scheme: true for dark,
// false for light or no preference, none when unknown (no session bus).
std::optional<bool> system_prefers_dark();

}  // namespace kestro
