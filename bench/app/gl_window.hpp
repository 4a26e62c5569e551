#pragma once
// The OpenGL 3.3 window a benchmark that uploads textures needs. Without a
// display the program first runs itself again under xvfb-run.

#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kestro::bench {

// Without a display, runs the program again under xvfb-run (the screen
// given by `screen`, or Xvfb's default); returns only when that could not
// be done (false) or when a display is there (true).
inline bool under_display(char** argv, const char* name, const char* screen = nullptr) {
    if (std::getenv("DISPLAY") != nullptr || std::getenv("KESTRO_BENCH_UNDER_XVFB") != nullptr) return true;
    setenv("KESTRO_BENCH_UNDER_XVFB", "1", 1);
    std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a")};
    if (screen != nullptr) {
        args.push_back(const_cast<char*>("-s"));
        args.push_back(const_cast<char*>(screen));
    }
    args.push_back(argv[0]);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::printf("bench: %s: no display and no xvfb-run\n", name);
    return false;
}

class GlWindow {
public:
    // `name` prefixes the failure lines; `flags` are added to SDL_WINDOW_OPENGL.
    GlWindow(char** argv, const char* name, int width, int height, Uint32 flags) {
        if (!under_display(argv, name)) return;
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            std::printf("bench: %s: no video: %s\n", name, SDL_GetError());
            return;
        }
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window_ = SDL_CreateWindow("bench", 0, 0, width, height, SDL_WINDOW_OPENGL | flags);
        context_ = window_ != nullptr ? SDL_GL_CreateContext(window_) : nullptr;
        if (context_ == nullptr) {
            std::printf("bench: %s: no OpenGL 3.3 context: %s\n", name, SDL_GetError());
            return;
        }
        SDL_GL_MakeCurrent(window_, context_);
    }
    ~GlWindow() {
        if (context_ != nullptr) SDL_GL_DeleteContext(context_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        SDL_Quit();
    }
    GlWindow(const GlWindow&) = delete;
    GlWindow& operator=(const GlWindow&) = delete;

    explicit operator bool() const { return context_ != nullptr; }
    SDL_Window* window() const { return window_; }

private:
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
};

}  // namespace kestro::bench
