#include "platform/AudioTags.h"

#include "support/AudioFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>

using namespace zelvo;
using namespace zelvo::test;

namespace {

Audio shortSine()
{
    return generate(2, 4410, 44100.0, sine(440.0, 44100.0));
}

} // namespace

TEST(AudioTags, TitleArtistAndAlbumFromEveryTaggedFormat)
{
    TempHome home;
    // AIFF keeps its artist in an author chunk, which is another tag.
    const struct {
        AudioFormat format;
        const char* name;
        bool artist;
    } formats[] = {
        {AudioFormat::mp3, "t.mp3", true},    {AudioFormat::flac, "t.flac", true},
        {AudioFormat::m4a, "t.m4a", true},    {AudioFormat::wav16, "t.wav", true},
        {AudioFormat::aiff16, "t.aiff", false}, {AudioFormat::alac, "t.m4a", true},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        const std::string path = home.file(f.name).toStdString();
        writeAudioFile(path, f.format, shortSine(), Tags{"Title \xC3\xA9", "Artist", ""});
        const AudioTags tags = readTags(QString::fromStdString(path));
        EXPECT_EQ(tags.title, QString::fromUtf8("Title \u00E9"));
        if (f.artist)
            EXPECT_EQ(tags.artist, QString("Artist"));
        else
            EXPECT_FALSE(tags.artist);
        EXPECT_FALSE(tags.album) << tags.album->toStdString(); // no album tag, no key
    }
    const std::string full = home.file("full.mp3").toStdString();
    writeAudioFile(full, AudioFormat::mp3, shortSine(), Tags{"T", "A", "Album"});
    EXPECT_EQ(readTags(QString::fromStdString(full)), (AudioTags{"T", "A", "Album"}));
}

TEST(AudioTags, UntaggedUnreadableAndMissingFilesGiveNothing)
{
    TempHome home;
    const std::string plain = home.file("plain.flac").toStdString();
    writeAudioFile(plain, AudioFormat::flac, shortSine());
    const AudioTags none = readTags(QString::fromStdString(plain));
    EXPECT_FALSE(none.title);
    EXPECT_FALSE(none.artist);
    EXPECT_FALSE(none.album);

    const std::string text = home.file("notes.mp3").toStdString();
    writeTextFile(text, "title=nothing\n");
    EXPECT_EQ(readTags(QString::fromStdString(text)), AudioTags{});
    EXPECT_EQ(readTags(home.file("missing.wav")), AudioTags{});
}

namespace {

// An ID3v2 tag of `version` (2 to 4) holding a title, an artist, an album and
// then `pictures` small PNG pictures; a version 2.4 tag has an extended header,
// and its frames' sizes are plain numbers where `plain` (as some writers put
// them), not seven bits a byte.
std::string id3Tag(int version, int pictures, bool plain = false)
{
    const auto size = [](std::size_t n, int bytes, bool syncsafe) {
        std::string out;
        for (int i = bytes - 1; i >= 0; --i)
            out += char(syncsafe ? (n >> (7 * i)) & 0x7f : (n >> (8 * i)) & 0xff);
        return out;
    };
    std::string frames;
    const auto frame = [&](const char* id, const char* shortId, const std::string& body) {
        frames += version == 2 ? std::string(shortId) + size(body.size(), 3, false)
                               : std::string(id) + size(body.size(), 4, version == 4 && !plain) + std::string(2, '\0');
        frames += body;
    };
    frame("TIT2", "TT2", std::string(1, '\0') + "Title");
    frame("TPE1", "TP1", std::string(1, '\0') + "Artist");
    frame("TALB", "TAL", std::string(1, '\0') + "Album");
    const std::string png = "\x89PNG\r\n\x1a\n" + std::string(200, '\xaa');
    for (int i = 0; i < pictures; ++i) {
        const std::string format = version == 2 ? std::string("PNG") : std::string("image/png", 10);
        frame("APIC", "PIC", std::string(1, '\0') + format + '\x03' + std::string(1, '\0') + png);
    }
    if (version == 4)
        frames = size(6, 4, true) + '\x01' + std::string(1, '\0') + frames;
    return std::string("ID3") + char(version) + '\0' + char(version == 4 ? 0x40 : 0) + size(frames.size(), 4, true)
        + frames;
}

// Puts `head` before the bytes of the file at `path`, or after its first `at`.
void insertBytes(const std::string& path, const std::string& head, std::size_t at = 0)
{
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    bytes.insert(at, head);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace

// More pictures than an open may make streams (each is one), in every version
// of ID3v2 tag and as a FLAC file's picture blocks: the tags are read still.
// Past the most pictures a tag is read for, its frames before them are.
// Pictures longer than 127 bytes tell plain sizes from those of seven bits.
TEST(AudioTags, ManyPicturesKeepTheTags)
{
    TempHome home;
    const AudioTags wanted{"Title", "Artist", "Album"};
    const struct {
        int version, pictures;
        bool plain;
    } tags[] = {{2, 40, false}, {3, 40, false}, {4, 40, false}, {4, 40, true}, {3, 5000, false}};
    for (const auto& [version, pictures, plain] : tags) {
        SCOPED_TRACE("version " + std::to_string(version) + ", " + std::to_string(pictures) + " pictures"
            + (plain ? ", plain sizes" : ""));
        const std::string path = home.file("many.mp3").toStdString();
        writeAudioFile(path, AudioFormat::mp3, shortSine());
        insertBytes(path, id3Tag(version, pictures, plain));
        EXPECT_EQ(readTags(QString::fromStdString(path)), wanted);
    }
    // Picture blocks after the stream information, which is 4 + 38 bytes in.
    const std::string flac = home.file("many.flac").toStdString();
    writeAudioFile(flac, AudioFormat::flac, shortSine(), Tags{"Title", "Artist", "Album"});
    std::string blocks;
    const std::string picture = std::string("\0\0\0\x03\0\0\0\x09image/png", 17) + std::string(20, '\0')
        + std::string("\0\0\0\x08\x89PNG\r\n\x1a\n", 12);
    for (int i = 0; i < 40; ++i)
        blocks += std::string("\x06\0\0", 3) + char(picture.size()) + picture;
    insertBytes(flac, blocks, 42);
    EXPECT_EQ(readTags(QString::fromStdString(flac)), wanted);
}
