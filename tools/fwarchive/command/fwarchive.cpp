// fwarchive: writes a firmware flash archive for fixtures and the local web service.
//
//   fwarchive --product ID [--compression 0|1] [--fault NAME] -o OUT
//             (--slice TYPE:VERSION:FILE)...
//   fwarchive --product ID [--compression 0|1] [--fault NAME] --kxia VERSION -o OUT
//             (--image ID:VERSION:WORDSIZE:FILE)...
//
// With --kxia the images (each FILE holding its words big-endian) form one image-archive node,
// and that archive is the flash archive's only slice. Numbers may be decimal or 0x-hex.

#include "tools/fwarchive/FwArchiveBuilder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Returns the exit code for a bad command line, so callers can write "return usage()". Files that
// cannot be read or written, and images with a bad word size, end with 1 instead.
int usage() {
    std::fprintf(
        stderr,
        "usage: fwarchive --product ID [--compression 0|1] [--fault NAME] [--kxia VERSION]\n"
        "                 -o OUT (--slice TYPE:VERSION:FILE | --image ID:VERSION:WORDSIZE:FILE)...\n");
    return 2;
}

// Base 0 lets strtoull choose the base from the prefix: "0x10" gives 16, "16" gives 16, and a
// leading zero means octal, so "010" gives 8. The whole text must be used up, so "12x" fails.
// Empty text needs its own test because the end pointer then already sits on the terminator. A
// number too long for strtoull comes back as its maximum and fails the range test. *value is
// written only on success.
bool number(const std::string& text, std::uint32_t* value) {
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || parsed > 0xFFFFFFFFull) {
        return false;
    }
    *value = std::uint32_t(parsed);
    return true;
}

// Fails only when the file cannot be opened; an empty file succeeds with no bytes.
bool readFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// "a:b:...:path" with count numbers before the path.
bool fields(const std::string& text, std::size_t count, std::vector<std::uint32_t>* numbers,
            std::string* path) {
    std::istringstream in(text);
    std::string part;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t value = 0;
        // A missing field and a field that is no number both fail here; numbers may by then hold
        // the earlier fields, so callers must drop it on failure.
        if (!std::getline(in, part, ':') || !number(part, &value)) {
            return false;
        }
        numbers->push_back(value);
    }
    // The rest is read without the ':' delimiter, so a path may itself hold colons: "1:2:C:/a.bin"
    // with count 2 gives 1, 2 and "C:/a.bin". For "1:2" nothing is left, the path stays empty and
    // the call fails.
    std::getline(in, *path);
    return !path->empty();
}

} // namespace

int main(int argc, char** argv) {
    std::uint32_t product = 0;
    std::uint32_t compression = 0;
    std::uint32_t kxiaVersion = 0;
    bool haveProduct = false;
    bool kxia = false;
    FwArchiveFault fault = FwArchiveFault::None;
    std::string output;
    std::vector<FwSlice> slices;
    FwNode node;

    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Each option takes a value, so an option standing last without one is an error.
        if (i + 1 >= argc) {
            return usage();
        }
        const std::string value = argv[++i];
        if (option == "--product") {
            // A bad number leaves haveProduct false, which the check after the loop turns into the
            // usage message.
            haveProduct = number(value, &product);
        } else if (option == "--compression") {
            if (!number(value, &compression) || compression > 1) {
                return usage();
            }
        } else if (option == "--fault") {
            if (!FwArchiveFaultFromName(value, &fault)) {
                std::fprintf(stderr, "fwarchive: unknown fault %s\n", value.c_str());
                return 2;
            }
        } else if (option == "--kxia") {
            kxia = number(value, &kxiaVersion) && kxiaVersion <= 2;
            if (!kxia) {
                return usage();
            }
        } else if (option == "-o") {
            output = value;
        } else if (option == "--slice" || option == "--image") {
            const bool image = option == "--image";
            std::vector<std::uint32_t> numbers;
            std::string path;
            std::vector<std::uint8_t> bytes;
            if (!fields(value, image ? 3 : 2, &numbers, &path)) {
                return usage();
            }
            if (!readFile(path, &bytes)) {
                std::fprintf(stderr, "fwarchive: cannot read %s\n", path.c_str());
                return 1;
            }
            if (!image) {
                slices.push_back(FwSlice{numbers[0], numbers[1], bytes});
                continue;
            }
            FwImage entry;
            entry.id = numbers[0];
            entry.version = numbers[1];
            entry.wordSize = numbers[2];
            // The range test comes first so that a word size of 0 never reaches the remainder. The
            // upper limit is 4 because a word is gathered in 32 bits. A 6-byte file passes with
            // word size 3 (two words) and fails with 4; an empty file passes and gives an image
            // without words.
            if (entry.wordSize < 1 || entry.wordSize > 4 || bytes.size() % entry.wordSize != 0) {
                std::fprintf(stderr, "fwarchive: %s is not whole words of %u bytes\n", path.c_str(),
                             unsigned(entry.wordSize));
                return 1;
            }
            for (std::size_t at = 0; at < bytes.size(); at += entry.wordSize) {
                std::uint32_t word = 0;
                for (std::uint32_t k = 0; k < entry.wordSize; ++k) {
                    // The first byte ends up highest: 12 34 56 (hex) with word size 3 goes 0x12,
                    // 0x1234, 0x123456.
                    word = word << 8 | bytes[at + k];
                }
                entry.words.push_back(word);
            }
            node.images.push_back(entry);
        } else {
            return usage();
        }
    }
    // Checked after the loop because options may come in any order. The test for images also
    // guards the front() call below.
    if (!haveProduct || output.empty() || (kxia ? node.images.empty() : slices.empty())) {
        return usage();
    }
    if (kxia) {
        // The wrapping slice has type 0 and takes its version from the first image given. The
        // fault goes to both builders, here and below.
        slices.push_back(FwSlice{0, node.images.front().version,
                                 FwArchiveBuilder::imageArchive({node}, kxiaVersion, fault)});
    }
    const std::vector<std::uint8_t> archive =
        FwArchiveBuilder::flashArchive(product, compression, slices, fault);
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
    // A stream that failed to open stays failed through write(), so this test also catches an
    // output path that cannot be opened.
    if (!out) {
        std::fprintf(stderr, "fwarchive: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
