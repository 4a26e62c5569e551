#pragma once
// Window-less frames of the dialog host for tests: a toolkit context with
// the interface fonts, the App, and one call per frame with its events.

#include <gtest/gtest.h>
#include <imgui.h>

#include <vector>

#include "app/app.hpp"
#include "app/tests/null_frame.hpp"
#include "app/ui/interface_fonts.hpp"

namespace kestro::testing_support {

class DialogFrames : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280.0f, 820.0f);
        io.DeltaTime = 1.0f / 60.0f;
        install_fonts(Lang::En, false);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ctx.frame.width = 1280.0f;
        ctx.frame.height = 820.0f;
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // One frame of show_dialogs with these input events.
    void frame(std::vector<InputEvent> events = {}) {
        ctx.frame.events = std::move(events);
        ImGui::NewFrame();
        show_dialogs(app, ctx);
        ImGui::EndFrame();
    }
    static InputEvent press(Key key) { return KeyEvent{key, true, false, {}}; }

    App app;
    NullFrame ctx;
};

}  // namespace kestro::testing_support
