#pragma once
// A temporary folder for sound files made and read back by sox at test time.

#include "testsupport/KxTestFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class KxSoxFolder {
public:
    KxSoxFolder() = default;
    KxSoxFolder(const KxSoxFolder&) = delete;
    KxSoxFolder& operator=(const KxSoxFolder&) = delete;

    std::string path(const std::string& name) const { return m_folder.host(name); }

    static std::vector<std::uint8_t> readBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>());
    }
    static void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // Wraps little-endian raw samples (sox input options such as "-e signed -b 16 -c 1 -r 48000")
    // into a file of the given output options, unchanged; the file's path.
    std::string make(const std::string& name, const std::vector<std::uint8_t>& raw,
                     const std::string& rawOptions, const std::string& outputOptions) const {
        const std::string rawPath = path(name + ".raw");
        writeBytes(rawPath, raw);
        const std::string target = path(name);
        run("sox -D -t raw -L " + rawOptions + " '" + rawPath + "' " + outputOptions + " '" + target + "'");
        return target;
    }

    // What soxi says of the file for one option ("-r", "-c", "-b").
    std::string soxi(const std::string& option, const std::string& file) const {
        const std::string out = path("soxi.txt");
        run("soxi " + option + " '" + file + "' > '" + out + "'");
        std::ifstream in(out);
        std::string line;
        std::getline(in, line);
        return line;
    }

    // The samples sox reads from the file, as little-endian raw bytes of its own format.
    std::vector<std::uint8_t> samplesBySox(const std::string& file) const {
        const std::string out = path("samples.raw");
        run("sox -D '" + file + "' -t raw -L '" + out + "'");
        return readBytes(out);
    }

    static void run(const std::string& command) {
        ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
    }

private:
    KxTestFolder m_folder;
};
