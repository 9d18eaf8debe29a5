#include "platform/AudioTags.h"

#include "platform/FFmpegAllocationCap.h"
#include "platform/PictureView.h"

#include <QFile>
#include <cstdio>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace zelvo {

namespace {

void collect(const AVDictionary* dictionary, AudioTags& tags)
{
    const AVDictionaryEntry* entry = nullptr;
    // Every entry in stored order; keys compare without regard to case, as
    // FFmpeg's own look-ups do.
    while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        const QByteArray key = QByteArray(entry->key).toLower();
        std::optional<QString>* field = nullptr;
        if (key == "title")
            field = &tags.title;
        else if (key == "artist")
            field = &tags.artist;
        else if (key == "album")
            field = &tags.album;
        if (field && entry->value)
            *field = QString::fromUtf8(entry->value);
    }
}

} // namespace

AudioTags readTags(const QString& path)
{
    AudioTags tags;
    const std::string name = QFile::encodeName(path).toStdString();
    // Only the text is wanted: the demuxer passes over every picture, so a
    // file holding more of them than an open may make streams keeps its tags.
    AVFormatContext* context = avformat_alloc_context();
    FileView view;
    AVIOContext* io = nullptr;
    if (context && readPassingOverPictures(context, view, io, name) >= 0 && openMediaFile(&context, name) >= 0) {
        collect(context->metadata, tags);
        int stream = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (stream < 0 && avformat_find_stream_info(context, nullptr) >= 0)
            stream = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (stream >= 0)
            collect(context->streams[stream]->metadata, tags);
    }
    avformat_close_input(&context);
    if (io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    if (view.file)
        std::fclose(view.file);
    return tags;
}

} // namespace zelvo
