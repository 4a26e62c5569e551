#include "app/ui/line_breaks.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

namespace kestro {
namespace {

// The toolkit's own font: every character it lacks (kana, ideographs) takes
// the fallback glyph's advance, which is all the breaking needs.
class LineBreaks : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = ImGui::GetCurrentContext();
        context_ = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        font_ = ImGui::GetIO().Fonts->Fonts[0];
    }
    void TearDown() override {
        ImGui::DestroyContext(context_);
        ImGui::SetCurrentContext(previous_);
    }
    std::vector<std::string> lines(std::string_view text, float width) const {
        std::vector<std::string> out;
        const std::string joined = wrapped_lines(font_, 1.0f, text, width);
        std::size_t start = 0;
        for (std::size_t nl; (nl = joined.find('\n', start)) != std::string::npos; start = nl + 1) {
            out.push_back(joined.substr(start, nl - start));
        }
        out.push_back(joined.substr(start));
        return out;
    }
    float width_of(std::string_view s) const { return font_->CalcTextSizeA(font_->FontSize, 1e9f, 0.0f, s.data(), s.data() + s.size()).x; }
    ImFont* font_ = nullptr;

private:
    ImGuiContext* previous_ = nullptr;
    ImGuiContext* context_ = nullptr;
};

TEST_F(LineBreaks, SpacelessScriptsBreakBetweenCharactersNotAtTheirOnlySpace) {
    const std::string_view text = "1 つのレイヤーに未保存の編集があります。保存せずに閉じると破棄されます。";
    const float glyph = width_of("つ");
    for (const float columns : {6.0f, 10.0f, 17.0f, 25.0f}) {
        SCOPED_TRACE(columns);
        const auto got = lines(text, glyph * columns + 1.0f);
        ASSERT_GE(got.size(), 2u);
        EXPECT_NE(got[0], "1");  // the toolkit alone leaves "1" on a line of its own
        std::string joined;
        for (const std::string& line : got) {
            EXPECT_LE(width_of(line), glyph * columns + 1.0f) << line;
            // Closing punctuation and small kana never begin a line.
            for (const std::string_view closing : {"。", "、", "ー", "ャ"}) {
                EXPECT_NE(std::string_view(line).substr(0, closing.size()), closing) << line;
            }
            joined += line;
        }
        // Nothing lost but a space at a break.
        EXPECT_EQ(joined.size() + 1 - got.size() <= text.size() && text.size() <= joined.size() + 1, true);
        EXPECT_EQ(joined.substr(joined.size() - 9), "ます。");
    }
}

TEST_F(LineBreaks, LatinTextBreaksWhereTheToolkitBreaksIt) {
    const std::string_view text = "1 layer has unsaved edits. Closing without saving discards them.";
    const char* end = text.data() + text.size();
    for (const float width : {30.0f, 60.0f, 95.0f, 140.0f, 300.0f, 1000.0f}) {
        SCOPED_TRACE(width);
        for (const char* s = text.data(); s < end;) {
            const char* ours = wrap_position(font_, 1.0f, s, end, width);
            const char* toolkit = font_->CalcWordWrapPositionA(1.0f, s, end, width);
            EXPECT_EQ(ours, toolkit > s ? toolkit : s + 1);
            s = ours;
        }
    }
    // An opening bracket stays with what it opens and a closing one with
    // what it closes; a word too long for the width is cut within it.
    EXPECT_EQ(lines("「画像」を", width_of("「画像") + 1.0f)[0], "「画");
    EXPECT_EQ(lines("abcdefghij", width_of("abc") + 1.0f)[0].size(), 3u);
}

}  // namespace
}  // namespace kestro
