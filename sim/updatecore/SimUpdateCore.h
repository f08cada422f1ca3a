#pragma once
// The device end of the update protocol, as the floor unit and the amps run it: it takes the
// host's bytes as they come, parses each command in the widths it announces, answers from its
// image table, takes the chunks of one image at a time and commits the image at its end.
// Malformed or out-of-order traffic is logged and counted. Switches make it misbehave.

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class SimUpdateCore {
public:
    struct Image {
        std::uint8_t state = 0;
        std::uint32_t version = 0;
        std::uint8_t kind = 0;
        std::uint8_t wordSize = 1;
        std::uint8_t flagA = 0;
        std::uint8_t gated = 0;
        // key -> (first value, second value)
        std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> map;
    };

    struct Config {
        std::uint8_t interfaceVersion = 1;
        std::uint8_t reservedWidth = 1;
        std::uint8_t sizeWidth = 4;
        std::uint8_t valueWidth = 1;
        std::vector<Image> images;
        std::map<std::uint32_t, std::uint8_t> summaryByteMap;
        std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> summaryMap;
        std::uint32_t maxChunkSize = 1024; // words
        // The nextChunkWords answered to chunk 0, 1, ...; 0 after the script ends.
        std::vector<std::uint32_t> nextChunkWords;

        // Switches.
        bool declineNegotiation = false;
        std::int64_t corruptChunk = -1; // flips a byte of that chunk as it arrives
        std::uint8_t failCommand = 0;   // answers that command code with failResult
        std::int32_t failResult = -1;
        std::uint8_t silentCommand = 0;  // answers nothing to that command code
        std::int64_t cutAfterBytes = -1; // sends no more than this many bytes in all
    };

    // Device results of the checks.
    static constexpr std::int32_t kResultOutOfOrder = -2;
    static constexpr std::int32_t kResultBadIndex = -3;
    static constexpr std::int32_t kResultBadChecksum = -4;
    static constexpr std::int32_t kResultBadWordCount = -5;

    struct Commit {
        std::uint32_t id;
        std::uint32_t flags;
        std::uint32_t wordCount;
        std::uint32_t param0;
        std::uint32_t param1;
        std::vector<std::uint8_t> words;
        // Of the words, worked out when asked so that taking an image costs no extra pass.
        std::uint32_t crc32() const;
    };

    explicit SimUpdateCore(Config config);

    // The host's side of the link: every byte written is taken; a read gives what is waiting,
    // at most length (fewer when the reply is cut), or -1 when nothing waits.
    std::int32_t write(const void* bytes, std::uint32_t length);
    std::int32_t read(void* bytes, std::uint32_t length);
    std::int32_t flush();

    int protocolErrors() const { return m_protocolErrors; }
    const std::vector<Commit>& commits() const { return m_commits; }
    // Command codes in the order they arrived, and the word count of every chunk taken.
    const std::vector<std::uint8_t>& commands() const { return m_commands; }
    const std::vector<std::uint32_t>& chunkWords() const { return m_chunkWords; }
    const Config& config() const { return m_config; }
    // Images whose start was accepted, and replies that refused or failed a command (a declined
    // negotiation counts): a session that ends with an image started and not committed leaves
    // the device without a whole firmware.
    int startedImages() const { return m_startedImages; }
    int failedReplies() const { return m_failedReplies; }
    bool sessionClosed() const { return m_sessionClosed; }
    // The fields of the last closeSession: whether a result follows, and that result.
    const std::vector<std::uint32_t>& closeArguments() const { return m_closeArguments; }

private:
    class Parser;

    // One whole command at the front of the input, handled; false when more bytes must come.
    bool takeCommand();
    // The input: bytes kept from earlier writes, then the rest of the write being taken.
    std::size_t inputSize() const;
    std::uint8_t inputAt(std::size_t index) const;
    // Where those bytes lie, or a copy in scratch when they span both parts.
    const std::uint8_t* inputRange(std::size_t index, std::size_t length,
                                   std::vector<std::uint8_t>& scratch) const;
    void consumeInput(std::size_t count);
    void protocolError(const char* method, const char* text);
    // False when the command's bytes have not all come yet; nothing is done then.
    bool handle(std::uint8_t code, Parser& in);
    void replyWord(std::uint32_t value);
    void replyField(std::uint32_t value, std::uint8_t width);
    void emit();

    bool answerImageInfo(Parser& in);
    bool answerNegotiate(Parser& in);
    bool answerChunk(Parser& in);
    void answerEndImage();
    bool answerCloseSession(Parser& in);

    Config m_config;
    std::vector<std::uint8_t> m_input;
    const std::uint8_t* m_pending = nullptr;
    std::size_t m_pendingSize = 0;
    std::size_t m_pendingUsed = 0;
    // The input the command at its front needs before it can be taken; 0 when not known.
    std::size_t m_awaited = 0;
    std::vector<std::uint8_t> m_reply;
    std::vector<std::uint8_t> m_output;
    std::size_t m_outputStart = 0;
    std::int64_t m_sent = 0;
    int m_protocolErrors = 0;

    bool m_dropInput = false;
    bool m_queried = false;
    bool m_sessionOpen = false;
    bool m_negotiated = false;
    bool m_started = false;
    std::uint32_t m_imageId = 0;
    std::uint32_t m_flags = 0;
    std::uint32_t m_wordCount = 0;
    std::uint32_t m_param0 = 0;
    std::uint32_t m_param1 = 0;
    std::uint32_t m_nextIndex = 0;
    std::vector<std::uint8_t> m_received;
    int m_startedImages = 0;
    int m_failedReplies = 0;
    bool m_sessionClosed = false;
    std::vector<std::uint32_t> m_closeArguments;

    std::vector<Commit> m_commits;
    std::vector<std::uint8_t> m_commands;
    std::vector<std::uint32_t> m_chunkWords;
};
