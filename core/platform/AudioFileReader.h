#pragma once
// Reads one audio file (any format FFmpeg opens) as two-channel planar float at
// a chosen rate. Mono reaches both channels at full level; more channels are
// mixed down to two: by their speaker positions where the file's order is one
// FFmpeg knows, else by pairs (the first of each pair to the left, the second
// to the right, an unpaired last one to both, each side's channels weighted
// equally so full scale stays full scale). Encoder delay and padding recorded
// in the file are trimmed, so a file decodes to the length of the audio that
// was encoded.
//
// Every call returns a status: 0 (or a frame count) on success, a negative
// FFmpeg error code on failure. The caller names the step.
#include <cstdint>
#include <memory>
#include <string>

namespace zelvo {

class AudioFileReader {
public:
    // Status of `readFormat` for a file that opens but has no audio stream.
    static constexpr int kNoAudio = 1;
    // The formats music files come in. A stream or a decoded frame outside them
    // is damaged or hostile: a rate of a few hertz turns each input frame into
    // tens of thousands of output frames, and the resampler takes at most 64
    // channels.
    static constexpr int kLowestRate = 1000;
    static constexpr int kHighestRate = 1'536'000;
    static constexpr int kMostChannels = 64;
    // Status of `read` when a decoded frame leaves those bounds.
    static constexpr int kFormatOutOfRange = -34; // ERANGE

    AudioFileReader();
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    // Opens the file (UTF-8 path) and reads its header through
    // `openMediaFile`: no single block FFmpeg allocates may exceed the file's
    // size (at least 64 MB, at most 128 MB), and 64 MB once the header is in;
    // a file declaring too many streams, or whose tables state more than its
    // index may hold, is refused (kHeaderTooLarge for the latter). Any thread;
    // one reader is used by one thread.
    int open(const std::string& path);
    // Finds the audio stream and its format; kNoAudio when there is none.
    int readFormat();
    // Sample rate of the file's audio, in frames per second.
    double fileRate() const;
    // Channels of the file's audio.
    int channels() const;
    // Length in file frames as the container states it (an estimate for some
    // formats); 0 when unknown.
    std::int64_t lengthFrames() const;
    // Length in file frames where the container states it exactly: the data
    // chunk of a PCM WAV file, the frame count of a PCM AIFF file, the sample
    // count in a FLAC stream's header, the sample table of AAC or ALAC in an
    // MPEG-4 file less the priming its decoder drops (known once the first
    // `read` has begun, 0 before), the frame count in an MP3 file's Xing, Info
    // or VBRI header less the delay and padding its encoder's tag states. 0
    // where the file states none, or only an estimate (MP3 without such a
    // header, most others), or a WAV data size that streaming writers leave as
    // a placeholder. A file that decodes clearly short of it was cut; AAC
    // decodes up to one codec frame past it, the padding of its last frame.
    std::int64_t statedFrames() const;
    // File frames at the end of the stated length that a whole file may still
    // not hold: in an MPEG-4 file, from the last packet's start (its length is
    // not listed, and an edit list may state more past it); in an MP3 file one
    // MPEG frame. 0 elsewhere.
    std::int64_t statedSlack() const;
    // A packet the decoder refuses keeps its time where the container times
    // its packets (MPEG-4, FLAC): `read` fills the gap up to the next decoded
    // frame's time stamp with silence once that frame decodes, so what
    // follows stays where the file places it. A gap longer than a second adds
    // nothing: that much is lost, and the file falls short. In a raw stream
    // of frames (MP3, ADTS) a refused frame keeps its own length; bytes that
    // are no frame (a tag between two joined files, junk) add nothing. A run
    // that no audio follows is left out: the file's audio ends before it.
    // Of the silence put in, the file frames of runs holding zeros (space a
    // writer set aside and never filled, a hole a parser folded into the
    // packet before it): they keep the timeline but are no audio the file
    // holds. From the thread that reads.
    std::int64_t missingFrames() const;
    // Whether an MP3's audio runs whole: its frames run to the end of its
    // data (tags after them aside), the last one whole, and no run of zero
    // bytes longer than two frames stands among them. A file that falls short
    // of its header frame's count is then trimmed, not cut (a tool that cuts
    // whole frames leaves that frame as it was). False for other formats.
    // Once `read` has returned 0 or failed.
    bool audioRunsWhole() const;
    // The most file frames the file's bytes can hold: exact for codecs with a
    // fixed number of bits per sample (PCM, ADPCM), else the file's size times a
    // ratio no codec's compression reaches. The maximum of int64 when the size
    // is unknown.
    std::int64_t mostFileFrames() const;
    // Whether `mostFileFrames` is exact (a codec with a fixed number of bits
    // per sample): the frames it counts are in the file's bytes.
    bool mostFileFramesExact() const;
    // Sets up the decoder and the conversion to two planar float channels at
    // `sampleRate`.
    int setOutputRate(double sampleRate);
    // Positions the reader so the next output starts at file frame `fileFrame`
    // (sample-accurate). Before the first `read` only.
    int seek(std::int64_t fileFrame);
    // Whether decoding runs on a thread of its own beside the conversion (the
    // default) or on the reading thread. A reader whose thread may use only one
    // CPU decodes on that thread either way. Before the first `read` only.
    void setDecodeAhead(bool on);
    // Reads up to `frames` output frames into the two channels; returns the
    // frames read, 0 at the end of the file, or a negative status. Each decoded
    // frame is resampled in pieces, so what the reader holds stays within a few
    // of its chunks however much one packet expands.
    std::int64_t read(float* left, float* right, std::int64_t frames);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace zelvo
