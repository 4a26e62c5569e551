// Our PSD files against independent programs: python3-psd-tools and
// ImageMagick read what we write, and we read what ImageMagick writes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/document.hpp"
#include "core/formats/project.hpp"
#include "core/formats/psd_read.hpp"
#include "core/formats/psd_write.hpp"
#include "core/ops/composite.hpp"

using namespace kestro::core;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// status is the raw wait status from pclose, so only its zero value, a normal exit with code 0, is
// tested here; -1 also stands for a shell that could not be started. out holds standard output and
// standard error mixed in one text.
struct Proc {
    int status;
    std::string out;
};

// Commands are built only from our own temporary paths and literals.
Proc run(const std::string& cmd) {
    Proc r{-1, {}};
    // Folding standard error into the pipe puts a tool's error message into the text that failed
    // assertions print. It also means that a warning becomes part of out, so tests that count
    // lines or compare the whole text fail on one.
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // The pipe has been read to its end before this wait, so the child cannot be stuck on a full
    // pipe while we wait for it to exit.
    r.status = ::pclose(p);
    return r;
}

// Single quotes keep the shell from splitting a path at spaces and from treating as a glob the [0]
// style image selectors that some callers append before quoting.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// A file that cannot be opened gives an empty result, not an error. Callers notice through a size
// check or the four-iterator std::equal, which is false when the lengths differ.
Bytes slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// The static runs the probe once per process, at the first call, and later calls reuse the answer.
// numpy is probed too because the scripts need it beside psd_tools; a failed import gives a
// non-zero status and the tests skip.
bool have_psd_tools() {
    static const bool ok = run("/usr/bin/python3 -c 'import psd_tools, numpy'").status == 0;
    return ok;
}
bool have_convert() {
    static const bool ok = run("convert -version").status == 0;
    return ok;
}

// Owns a scratch directory for one test. The process id in the name keeps test processes running
// in parallel apart, and the tag does so for tests within one process. The destructor also runs
// when an ASSERT returns early, so files vanish after a failure too.
struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& tag) {
        path = fs::temp_directory_path() / ("kestro_psd_" + tag + "_" + std::to_string(::getpid()));
        // A killed process may have left a directory under the same id; its old files must not be
        // taken for output of this run.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Makes a repeatable image whose channels all vary differently, so swapped channels or shifted
// rows show up. The casts wrap values modulo 256. With seed 1, pixel (1, 2) is red 1 * 9 + 1 = 10,
// green 2 * 17 + 3 = 37, blue 3 / 4 * 40 = 0 and alpha 60 + 8 = 68. Columns 0, 7, 14 and so on get
// alpha 0 but still a colour, so a lossless round trip has to keep colour under transparent
// pixels.
RgbaImage pattern(std::uint32_t w, std::uint32_t h, unsigned seed) {
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.set(
                x, y,
                {static_cast<std::uint8_t>(x * 9 + seed), static_cast<std::uint8_t>(y * 17 + seed * 3),
                 static_cast<std::uint8_t>((x + y) / 4 * 40), static_cast<std::uint8_t>(x % 7 == 0 ? 0 : 60 + y * 4)});
    return img;
}

// Returns layers.back(), which is the new layer only if the insert lands at the end; active is
// cleared first so that no active layer can steer the position. Use the reference before the next
// add, which may move the layers.
Layer& add(Document& d, RgbaImage img, std::string name, std::int32_t x, std::int32_t y) {
    d.active.reset();
    insert_layer(d, std::move(img), std::move(name), x, y, LayerKind::raster());
    return d.layers.back();
}

// getline drops the newline and a final newline adds no empty entry, so "a\nb\n" gives two entries
// and the size equals the number of printed lines.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Builds the document that both export tests save, from the bottom layer up. The tests rely on
// this order: the first layer must be the full-size base and the second the one at -5, 30, and
// group 50 must keep opacity 0.5.
Document sample_document() {
    Document d;
    d.width = 48;
    d.height = 36;
    RgbaImage base = pattern(48, 36, 1);
    // Alpha is every fourth byte from index 3. Setting it to 255 gives the layers above an opaque
    // backdrop over the whole canvas.
    for (std::size_t i = 3; i < base.data.size(); i += 4) base.data[i] = 255;
    add(d, std::move(base), "Background", 0, 0);
    // The layer sticks out 5 pixels on the left and 4 rows at the bottom (30 + 10 against a height
    // of 36), so bounds must be written unclipped. The emoji in the name needs a surrogate pair in
    // UTF-16.
    Layer& uni = add(d, pattern(20, 10, 2), "Ünïcødé 😀 name", -5, 30);
    uni.opacity = 0.5f;
    uni.blend = BlendMode::Multiply;
    Layer& hidden = add(d, pattern(10, 12, 3), "hidden", 40, 5);
    hidden.visible = false;
    hidden.blend = BlendMode::Screen;
    // The 50 is the id that the next layer's group field refers to. Both opacities are 0.5, so a
    // writer that drops either one gives a wrong value for that layer.
    d.groups.push_back(Group{50, "half", true, 0.5f, false});
    Layer& grouped = add(d, pattern(6, 6, 4), "in group", 3, 3);
    grouped.group = 50;
    grouped.opacity = 0.5f;
    // A layer without pixels must still get its own record, with its name and position.
    add(d, RgbaImage::create(0, 0), "empty", 7, 7);
    // Gives each mode from 1 up a small layer. Steps of 3 match the width of 3, so these layers
    // sit side by side without overlapping. In each, column 0 is transparent and the other two
    // columns have alpha 60 and 64 in the two rows.
    for (int m = 1; m < kBlendModeCount; ++m) {
        Layer& l = add(d, pattern(3, 2, 10 + m), "mode " + std::to_string(m), m * 3, 20);
        l.blend = static_cast<BlendMode>(m);
    }
    d.active = d.layers.size() - 1;
    return d;
}

}  // namespace

// Saves the sample and has a script print one summary line, then one tab-separated line per layer,
// and dump pixels as raw RGBA. Text and dumps are matched to doc.layers by index, so the file must
// list the layers in document order.
TEST(PsdInterop, PsdToolsReadsOurLayers) {
    if (!have_psd_tools()) GTEST_SKIP() << "python3-psd-tools not available";
    TempDir tmp("tools");
    const Document doc = sample_document();
    const fs::path file = tmp.path / "ours.psd";
    ASSERT_TRUE(save_psd(doc, file));
    // The count in the first line comes from the raw layer records, not from the layer tree, so
    // extra records such as group markers would be counted as well. Layers with zero width or
    // height get no pixel dump, but they still use up their index.
    const std::string script =
        "import sys\n"
        "from psd_tools import PSDImage\n"
        "psd = PSDImage.open(sys.argv[1])\n"
        "out = sys.argv[2]\n"
        "sys.stdout.reconfigure(encoding='utf-8')\n"
        "# psd-tools keeps the UTF-16 units one per character; pair the surrogates.\n"
        "fix = lambda s: s.encode('utf-16-be', 'surrogatepass').decode('utf-16-be')\n"
        "print(psd.width, psd.height, len(psd._record.layer_and_mask_information.layer_info.layer_records))\n"
        "for i, l in enumerate(psd.descendants()):\n"
        "    print('\\t'.join([fix(l.name), str(l.left), str(l.top), str(l.width), str(l.height), str(l.opacity),\n"
        "                     str(l.visible), l.blend_mode.value.decode('ascii')]))\n"
        "    if l.width and l.height:\n"
        "        open('%s/%d.rgba' % (out, i), 'wb').write(l.topil().convert('RGBA').tobytes())\n"
        "open(out + '/merged.rgba', 'wb').write(psd.topil().convert('RGBA').tobytes())\n";
    { std::ofstream(tmp.path / "read.py") << script; }
    // The temporary stream above is destroyed at the end of its statement, which flushes and
    // closes read.py before python opens it.
    const Proc r = run("/usr/bin/python3 " + q(tmp.path / "read.py") + " " + q(file) + " " + q(tmp.path));
    ASSERT_EQ(r.status, 0) << r.out;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 1 + doc.layers.size()) << r.out;
    EXPECT_EQ(out[0], "48 36 " + std::to_string(doc.layers.size()));
    for (std::size_t i = 0; i < doc.layers.size(); ++i) {
        const Layer& l = doc.layers[i];
        const bool shown = l.visible;
        // 0.5 is the opacity of group 50, the only group in the sample. The file is expected to
        // carry it multiplied into the layer: 0.5 * 0.5 * 255 = 63.75, written as 64. A layer at
        // 0.5 without a group gives 127.5, which std::round takes up to 128.
        float opacity = l.opacity * (l.group ? 0.5f : 1.0f);
        const std::string expected = l.name + "\t" + std::to_string(l.x) + "\t" + std::to_string(l.y) + "\t" +
                                     std::to_string(l.width()) + "\t" + std::to_string(l.height()) + "\t" +
                                     std::to_string(static_cast<int>(std::round(opacity * 255.0f))) + "\t" +
                                     (shown ? "True" : "False") + "\t" + std::string(psd_blend_key(l.blend));
        EXPECT_EQ(out[1 + i], expected);
        // The script wrote no dump for the empty layer, so there is nothing to read for it.
        if (!l.image->empty()) {
            const Bytes px = slurp(tmp.path / (std::to_string(i) + ".rgba"));
            EXPECT_TRUE(std::equal(px.begin(), px.end(), l.image->data.begin(), l.image->data.end())) << l.name;
        }
    }
    // The merged image is our composite.
    Document folded = clone_document(doc);
    const RgbaImage composite = composite_document(folded, PixelRect{0, 0, doc.width, doc.height});
    const Bytes merged = slurp(tmp.path / "merged.rgba");
    EXPECT_TRUE(std::equal(merged.begin(), merged.end(), composite.data.begin(), composite.data.end()));
}

// A file psd-tools writes with a hidden group, group opacity and a nested
// group opens as a flat document that composites like psd-tools' own
// composite of the file.
TEST(PsdInterop, PsdToolsGroupsCompositeAlike) {
    if (!have_psd_tools()) GTEST_SKIP() << "python3-psd-tools not available";
    TempDir tmp("groups");
    // Records run from bottom to top: a bounding divider starts a group, and the marker that ends
    // it carries the name, opacity and visibility. The tree is base, hidden {a}, half {b, inner
    // {c}}, top. Layer c thus has both group opacities on it, 128 * 200 / 255, or about 100 of
    // 255. The stored merged image is all zeros, so ignore_preview is needed to get a composite
    // blended from the layers.
    const char* script = R"(import sys
import numpy as np
from psd_tools import PSDImage
from psd_tools.psd import PSD
from psd_tools.psd.header import FileHeader
from psd_tools.psd.layer_and_mask import (LayerAndMaskInformation, LayerInfo, LayerRecords, LayerRecord,
    LayerFlags, ChannelInfo, ChannelImageData, ChannelDataList, ChannelData)
from psd_tools.psd.tagged_blocks import TaggedBlocks, SectionDividerSetting
from psd_tools.psd.image_data import ImageData
from psd_tools.constants import Compression, ChannelID, ColorMode, SectionDivider, Tag, BlendMode
out = sys.argv[1]
W, H = 30, 20
header = FileHeader(channels=4, height=H, width=W, depth=8, color_mode=ColorMode.RGB)
records, channels = LayerRecords(), ChannelImageData()
def pixels(name, left, top, w, h, fill, opacity=255):
    ids = (ChannelID.TRANSPARENCY_MASK, ChannelID.CHANNEL_0, ChannelID.CHANNEL_1, ChannelID.CHANNEL_2)
    info, data = [], ChannelDataList()
    for cid, comp in zip(ids, (3, 0, 1, 2)):
        plane = bytes(fill(x, y)[comp] for y in range(h) for x in range(w))
        cd = ChannelData(compression=Compression.RLE)
        info.append(ChannelInfo(id=cid, length=cd.set_data(plane, w, h, 8)))
        data.append(cd)
    records.append(LayerRecord(top=top, left=left, bottom=top + h, right=left + w, channel_info=info,
                               opacity=opacity, name=name))
    channels.append(data)
def marker(name, kind, opacity=255, visible=True):
    blocks = TaggedBlocks()
    blocks.set_data(Tag.SECTION_DIVIDER_SETTING, kind, signature=b"8BIM",
                    blend_mode=BlendMode.PASS_THROUGH)
    records.append(LayerRecord(name=name, opacity=opacity, blend_mode=BlendMode.PASS_THROUGH,
                               flags=LayerFlags(visible=visible), tagged_blocks=blocks))
    channels.append(ChannelDataList())
pixels('base', 0, 0, W, H, lambda x, y: (x * 8, y * 12, 90, 255))
marker('</Layer group>', SectionDivider.BOUNDING_SECTION_DIVIDER)
pixels('a', 2, 2, 10, 10, lambda x, y: (250, 10, 10, 255))
marker('hidden', SectionDivider.OPEN_FOLDER, visible=False)
marker('</Layer group>', SectionDivider.BOUNDING_SECTION_DIVIDER)
pixels('b', 15, 2, 8, 8, lambda x, y: (20, 240, 30, 200))
marker('</Layer group>', SectionDivider.BOUNDING_SECTION_DIVIDER)
pixels('c', 15, 11, 8, 8, lambda x, y: (10, 20, 250, 255))
marker('inner', SectionDivider.CLOSED_FOLDER, opacity=200)
marker('half', SectionDivider.OPEN_FOLDER, opacity=128)
pixels('top', 0, 15, 5, 5, lambda x, y: (200, 200, 0, 255), opacity=100)
lmi = LayerAndMaskInformation(layer_info=LayerInfo(layer_count=-len(records), layer_records=records,
                                                   channel_image_data=channels))
image = ImageData(compression=Compression.RAW)
image.set_data([bytes(W * H)] * 4, header)
with open(out, 'wb') as f:
    PSD(header=header, layer_and_mask_information=lmi, image_data=image).write(f)
psd = PSDImage.open(out)
merged = psd.composite(ignore_preview=True)
open(out + '.rgba', 'wb').write(merged.convert('RGBA').tobytes())
)";
    { std::ofstream(tmp.path / "make.py") << script; }
    const fs::path file = tmp.path / "groups.psd";
    const Proc r = run("/usr/bin/python3 " + q(tmp.path / "make.py") + " " + q(file));
    ASSERT_EQ(r.status, 0) << r.out;
    auto doc = read_psd_document(slurp(file));
    ASSERT_TRUE(doc) << doc.error().display();
    // Of the 11 records, 5 hold pixels and 6 are group markers, which must not turn into layers.
    // The order is base, a, b, c, top.
    ASSERT_EQ(doc->layers.size(), 5u);
    EXPECT_FALSE(doc->layers[1].visible);  // "a", in the hidden group
    const RgbaImage ours = composite_document(*doc, PixelRect{0, 0, doc->width, doc->height});
    const Bytes theirs = slurp(file.string() + ".rgba");
    // The loop below indexes our pixels by the length of theirs, so the sizes must agree first.
    ASSERT_EQ(theirs.size(), ours.data.size());
    int worst = 0;
    for (std::size_t i = 0; i < theirs.size(); ++i) worst = std::max(worst, std::abs(int{theirs[i]} - int{ours.data[i]}));
    // One step per channel is allowed because the two compositors may round the stacked opacities
    // differently.
    EXPECT_LE(worst, 1);
}

// Records of zero size, as Photoshop stores fill and adjustment layers
// (bounds 0,0,0,0, every channel only its compression word), are no
// layers; when none is left, the merged image is the picture, at 8 and 16
// bits alike. Files written by psd-tools.
TEST(PsdInterop, PsdToolsZeroSizeRecordsAreNoLayers) {
    if (!have_psd_tools()) GTEST_SKIP() << "python3-psd-tools not available";
    TempDir tmp("empty");
    // For a size of 0 by 0 the generator yields nothing, so the fill function None is never called
    // and only the compression word is stored. The merged image of fill.psd is all zeros, so a
    // reader that wrongly fell back to it would lose the base layer. The 16-bit samples repeat one
    // byte, as in 0xC8C8 = 200 * 257, so they reduce to exactly 200 at 8 bits.
    const char* script = R"(import sys, struct
from psd_tools import PSDImage
from psd_tools.psd import PSD
from psd_tools.psd.header import FileHeader
from psd_tools.psd.layer_and_mask import (LayerAndMaskInformation, LayerInfo, LayerRecords, LayerRecord,
    ChannelInfo, ChannelImageData, ChannelDataList, ChannelData)
from psd_tools.psd.image_data import ImageData
from psd_tools.constants import Compression, ChannelID, ColorMode
out = sys.argv[1]
ids = (ChannelID.TRANSPARENCY_MASK, ChannelID.CHANNEL_0, ChannelID.CHANNEL_1, ChannelID.CHANNEL_2)
def write(name, W, H, depth, layers, merged):
    header = FileHeader(channels=4, height=H, width=W, depth=depth, color_mode=ColorMode.RGB)
    records, channels = LayerRecords(), ChannelImageData()
    for lname, w, h, fill in layers:
        info, data = [], ChannelDataList()
        for cid, comp in zip(ids, (3, 0, 1, 2)):
            cd = ChannelData(compression=Compression.RAW)
            info.append(ChannelInfo(id=cid, length=cd.set_data(bytes(fill(x, y)[comp] for y in range(h) for x in range(w)), w, h, 8)))
            data.append(cd)
        records.append(LayerRecord(top=0, left=0, bottom=h, right=w, channel_info=info, name=lname))
        channels.append(data)
    lmi = LayerAndMaskInformation(layer_info=LayerInfo(layer_count=len(records), layer_records=records,
                                                       channel_image_data=channels)) if layers else LayerAndMaskInformation()
    image = ImageData(compression=Compression.RLE)
    size = depth // 8
    image.set_data([b''.join(v.to_bytes(size, 'big') for _ in range(W * H)) for v in merged], header)
    with open(out + '/' + name, 'wb') as f:
        PSD(header=header, layer_and_mask_information=lmi, image_data=image).write(f)
    return PSDImage.open(out + '/' + name)
# A pixel layer and a fill layer: psd-tools' composite is of the pixel layer.
psd = write('fill.psd', 12, 9, 8, [('base', 12, 9, lambda x, y: (x * 20, y * 25, 90, 255)), ('fill', 0, 0, None)],
            [0, 0, 0, 0])
e = list(psd)[1]
print(e.name, e.bbox, [c.length for c in e._record.channel_info])
open(out + '/fill.rgba', 'wb').write(psd.composite(ignore_preview=True).convert('RGBA').tobytes())
# Only the merged image, and only a fill layer beside it.
write('merged16.psd', 4, 4, 16, [], [0xC8C8, 0x6464, 0x3232, 0xFFFF])
write('fill16.psd', 4, 4, 16, [('fill', 0, 0, None)], [0xC8C8, 0x6464, 0x3232, 0x8080])
)";
    { std::ofstream(tmp.path / "make.py") << script; }
    const Proc r = run("/usr/bin/python3 " + q(tmp.path / "make.py") + " " + q(tmp.path));
    ASSERT_EQ(r.status, 0) << r.out;
    // Checks the premise before our reader is tried: the fill record really has empty bounds and
    // four channels of 2 bytes each.
    EXPECT_EQ(r.out, "fill (0, 0, 0, 0) [2, 2, 2, 2]\n");

    auto doc = read_psd_document(slurp(tmp.path / "fill.psd"));
    ASSERT_TRUE(doc) << doc.error().display();
    ASSERT_EQ(doc->layers.size(), 1u);
    EXPECT_EQ(doc->layers[0].name, "base");
    const RgbaImage ours = composite_document(*doc, PixelRect{0, 0, doc->width, doc->height});
    const Bytes theirs = slurp(tmp.path / "fill.rgba");
    EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), ours.data.begin(), ours.data.end()));

    // The translucent merged image comes un-matted from white, as psd-tools
    // reads it: (200 - 127) × 255 / 128 is 145, and 100 and 50 were lighter
    // than white at that alpha could give.
    for (const auto& [name, expected] :
         {std::pair{"merged16.psd", Rgba8{200, 100, 50, 255}}, std::pair{"fill16.psd", Rgba8{145, 0, 0, 128}}}) {
        auto flat = read_psd_document(slurp(tmp.path / name));
        ASSERT_TRUE(flat) << name << ": " << flat.error().display();
        // Both files must end up here through the merged image, one having no layer records at all
        // and the other only a zero-size one. The size is asserted before the loop reads pixels.
        ASSERT_EQ(flat->layers.size(), 1u) << name;
        const Layer& l = flat->layers[0];
        EXPECT_EQ(l.name, "Background") << name;
        ASSERT_EQ(l.width(), 4u) << name;
        ASSERT_EQ(l.height(), 4u) << name;
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < 4; ++x)
                EXPECT_EQ(l.image->get(x, y), expected) << name;
    }
}

TEST(PsdInterop, ImageMagickReadsOurMergedImage) {
    if (!have_convert()) GTEST_SKIP() << "ImageMagick not available";
    TempDir tmp("im_read");
    const Document doc = sample_document();
    const fs::path file = tmp.path / "ours.psd";
    ASSERT_TRUE(save_psd(doc, file));
    // Index 0 selects the merged image; the layers follow from index 1. The rgba: output is bare
    // interleaved samples without a header, which allows a direct byte comparison with our
    // composite.
    const Proc r = run("convert " + q(file.string() + "[0]") + " -depth 8 rgba:" + q(tmp.path / "merged.rgba"));
    ASSERT_EQ(r.status, 0) << r.out;
    const RgbaImage composite = composite_document(doc, PixelRect{0, 0, doc.width, doc.height});
    const Bytes merged = slurp(tmp.path / "merged.rgba");
    EXPECT_TRUE(std::equal(merged.begin(), merged.end(), composite.data.begin(), composite.data.end()));
    // ImageMagick also finds every layer where we put it.
    const Proc id = run("identify -format '%X %Y %w %h\\n' " + q(file));
    ASSERT_EQ(id.status, 0) << id.out;
    const auto out = lines(id.out);
    std::size_t non_empty = 0;
    for (const Layer& l : doc.layers) non_empty += l.image->empty() ? 0 : 1;
    // This is a lower bound because the sample's empty layer may or may not be listed. The extra 1
    // is the merged image in out[0], so out[1] is the base and out[2] the layer that starts left
    // of the canvas.
    ASSERT_GE(out.size(), 1 + non_empty) << id.out;
    EXPECT_EQ(out[1], "+0 +0 48 36");
    EXPECT_EQ(out[2], "-5 +30 20 10");
}

// ImageMagick writes each variant and then also decodes it, and its decoded layers are the
// reference for ours. No pixel values are fixed in the test, so the random plasma layer does no
// harm.
TEST(PsdInterop, WeReadImageMagickFiles) {
    if (!have_convert()) GTEST_SKIP() << "ImageMagick not available";
    TempDir tmp("im_write");
    struct Case {
        std::string file;
        std::string options;
        int tolerance;  // CMYK goes through ImageMagick's own conversion
    };
    // The options do double duty: the text "-depth 16" in them also selects the 16-bit comparison
    // below. A non-zero tolerance likewise marks the case that needs a conversion to sRGB.
    const Case cases[] = {
        {"rle8.psd", "-depth 8 -compress RLE", 0},    {"rle8.psb", "-depth 8 -compress RLE", 0},
        {"raw8.psd", "-depth 8 -compress None", 0},   {"zip8.psd", "-depth 8 -compress Zip", 0},
        {"rle16.psd", "-depth 16 -compress RLE", 0},  {"rle16.psb", "-depth 16 -compress RLE", 0},
        {"gray.psd", "-depth 8 -colorspace Gray", 0}, {"cmyk.psd", "-depth 8 -colorspace CMYK", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path file = tmp.path / c.file;
        // The prefix names the output format explicitly. It stands before the quoted path, and the
        // shell joins the two into one word.
        const std::string prefix = c.file.ends_with(".psb") ? "PSB:" : "";
        // The first image, 40x30, becomes the merged image, and the three in parentheses become
        // layers, placed by their page offsets. The last one starts at x = -2 and has 30% alpha,
        // which covers a negative offset and partial transparency. The doubled backslashes leave
        // \( and \) for the shell.
        const Proc w =
            run("convert -size 40x30 gradient:red-blue "
                "\\( -size 20x10 xc:'rgba(0,255,0,0.5)' -set page +5+7 \\) "
                "\\( -size 10x12 plasma:fractal -seed 4 -set page +25+3 \\) "
                "\\( -size 7x9 gradient:white-black -alpha set -channel A -evaluate set 30% +channel "
                "-set page -2+20 \\) " +
                c.options + " " + prefix + q(file));
        ASSERT_EQ(w.status, 0) << w.out;
        const Bytes bytes = slurp(file);
        auto doc = read_psd_document(bytes);
        ASSERT_TRUE(doc) << doc.error().display();
        EXPECT_EQ(doc->width, 40u);
        EXPECT_EQ(doc->height, 30u);
        ASSERT_EQ(doc->layers.size(), 3u);
        const bool deep = c.options.find("-depth 16") != std::string::npos;
        const Proc id = run("identify -format '%X %Y %w %h\\n' " + q(file));
        const auto geo = lines(id.out);
        // One line for the merged image plus three for the layers, hence the i + 1 used below.
        ASSERT_EQ(geo.size(), 4u) << id.out;
        for (std::size_t i = 0; i < 3; ++i) {
            const Layer& l = doc->layers[i];
            char expect[64];
            // %+d always prints a sign, as identify does for offsets, so the last layer reads "-2
            // +20 7 9".
            std::snprintf(expect, sizeof expect, "%+d %+d %u %u", l.x, l.y, l.width(), l.height());
            EXPECT_EQ(geo[i + 1], expect);
            const fs::path px = tmp.path / "layer.rgba";
            const Proc conv =
                run("convert " + q(file.string() + "[" + std::to_string(i + 1) + "]") +
                    (c.tolerance ? " -colorspace sRGB" : "") + " -depth " + (deep ? "16" : "8") + " rgba:" + q(px));
            // layer.rgba is overwritten for every layer and case, so a failed convert has to end
            // the test before an older dump is compared.
            ASSERT_EQ(conv.status, 0) << conv.out;
            const Bytes theirs = slurp(px);
            // A 16-bit dump has two bytes for each of our 8-bit samples. This check also keeps the
            // index k * 2 + 1 in range.
            ASSERT_EQ(theirs.size(), l.image->data.size() * (deep ? 2 : 1));
            int worst = 0;
            for (std::size_t k = 0; k < l.image->data.size(); ++k) {
                const int t = deep ? theirs[k * 2 + 1] : theirs[k];  // little-endian 16-bit: high byte second
                worst = std::max(worst, std::abs(t - int{l.image->data[k]}));
            }
            // With tolerance 0 a 16-bit sample must come out as exactly its high byte, so 0x80FF
            // has to be read as 128.
            EXPECT_LE(worst, c.tolerance) << "layer " << i;
        }
    }
}
