// Build-time writer of a localised desktop file (see localised_template.hpp):
// kestro_make_localised TEMPLATE OUTPUT.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "buildtools/localised_template.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestro_make_localised TEMPLATE OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // The test is on the file and not on the text stream, because inserting an empty file also
    // sets that stream's fail bit.
    if (!in.is_open()) {
        std::fprintf(stderr, "kestro_make_localised: cannot read %s\n", argv[1]);
        return 1;
    }
    auto expanded = kestro::expand_localised_template(text.str(), kestro::translation_table());
    if (!expanded) {
        std::fprintf(stderr, "kestro_make_localised: %s: %s\n", argv[1], expanded.error().display().c_str());
        return 1;
    }
    // Opened only once the expansion has succeeded, because trunc empties the file: a template
    // error leaves an earlier output as it was.
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << *expanded;
    // Closing flushes the buffer, so a write that fails only then still shows in the test below.
    out.close();
    if (!out) {
        std::fprintf(stderr, "kestro_make_localised: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
