// The floor of the start-up benchmark: the least an SDL2 + Dear ImGui +
// OpenGL program does to open the same 1280×820 window, draw one frame and
// write it as a PNG (`floor --screenshot out.png`).

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "core/formats/export.hpp"

// The exit status tells a caller what failed: 2 for wrong arguments, 1 when SDL, the window, the
// context or the PNG write fails, 0 on success.
int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "--screenshot") != 0) {
        std::fprintf(stderr, "usage: kestro_startup_floor --screenshot OUT.png\n");
        return 2;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* window = SDL_CreateWindow("Kestro", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 820,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    if (window == nullptr) return 1;
    SDL_GLContext gl = SDL_GL_CreateContext(window);
    if (gl == nullptr) return 1;
    ImGui::CreateContext();
    // A null IniFilename stops ImGui from loading or saving window settings on disk, so no earlier
    // run affects this one.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplOpenGL3_Init("#version 330 core");
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    // No platform backend feeds ImGui here, so the display size has to be set by hand before
    // NewFrame.
    ImGui::GetIO().DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    ImGui::Render();
    glViewport(0, 0, w, h);
    glClearColor(0.94f, 0.94f, 0.95f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    auto shot = kestro::core::RgbaImage::create(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The read comes before the swap because the back buffer's contents are undefined once it has
    // been swapped.
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, shot.data.data());
    std::vector<std::uint8_t> tmp(shot.stride());
    // OpenGL hands back the bottom row first, so rows trade places around the middle: with h =
    // 820, row 0 swaps with 819 and row 409 with 410. An odd height leaves its middle row where it
    // is.
    for (int y = 0; y < h / 2; ++y) {
        std::memcpy(tmp.data(), shot.row(static_cast<std::uint32_t>(y)), shot.stride());
        std::memcpy(shot.row(static_cast<std::uint32_t>(y)), shot.row(static_cast<std::uint32_t>(h - 1 - y)), shot.stride());
        std::memcpy(shot.row(static_cast<std::uint32_t>(h - 1 - y)), tmp.data(), shot.stride());
    }
    SDL_GL_SwapWindow(window);
    const auto st = kestro::core::save_encoded(argv[2], shot, kestro::core::ExportFormat::png());
    // _Exit skips static destructors and atexit handlers, so the process ends without any SDL,
    // OpenGL or ImGui teardown.
    std::_Exit(st.ok() ? 0 : 1);
}
