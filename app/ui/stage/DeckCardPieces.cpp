/*
 * Provides drawing pieces shared by the deck cards: state chips, the touch glow border, the
 * overview waveform strip and the mapping from a click to a seek time. OverviewStrip reads the
 * deck's standing state into an OverviewInput, draws it with paintOverview, and seeks on a click
 * or a left-button drag. While the deck plays it redraws from its own 10-per-second live-clock
 * subscription, unless it is marked as carried by a parent that redraws it. DeckCard::clock
 * formats the time readouts.
 */
#include "ui/stage/DeckCardPieces.h"

#include "audio/DeckCommand.h"
#include "audio/DeckState.h"
#include "library/WaveformData.h"
#include "models/DeckModel.h"
#include "ui/kit/LiveClock.h"
#include "ui/kit/Palette.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <climits>
#include <cmath>

namespace zelvo {

QString DeckCard::clock(double t)
{
    // Gives empty text for non-finite times and for magnitudes that would overflow int.
    if (!std::isfinite(t) || std::fabs(t) >= double(INT_MAX))
        return {};
    const int whole = int(t);
    const int m = whole / 60;
    const int s = whole - 60 * m;
    // Formats as minutes, zero-padded seconds and tenths; 83.47 gives whole 83, m 1, s 23, d 4,
    // which reads "1:23.4".
    const int d = int((t - std::floor(t)) * 10);
    return QString::asprintf("%d:%02d.%d", m, s, d);
}

namespace stage {
namespace {

QFont chipFont()
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(8);
    font.setWeight(QFont::Medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
    return font;
}

QPainterPath rounded(const QRectF& rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

// Measures the uppercased text, as paintChip draws it, plus 12 of width and 6 of height for
// padding.
QSizeF chipSize(const QString& text)
{
    const QFontMetricsF metrics(chipFont());
    return {metrics.horizontalAdvance(text.toUpper()) + 12, metrics.height() + 6};
}

void paintChip(kit::Canvas& canvas, const QRectF& rect, const QString& text, bool on)
{
    // An "on" chip is filled with the signal colour and has ink text; an "off" chip is filled with
    // inkHigh and has ash text.
    canvas.fillPath(rounded(rect, 4), on ? kit::Stage::signal() : kit::Stage::inkHigh());
    canvas.drawText(rect, text.toUpper(), chipFont(), on ? kit::Stage::ink() : kit::Stage::ash(),
                    Qt::AlignCenter | Qt::TextSingleLine);
}

double touchGlow(double sinceTouch)
{
    if (!std::isfinite(sinceTouch) || sinceTouch < 0)
        return 0;
    // The glow fades linearly from 1 at the touch to 0 after 0.6 s; 0.3 s gives 0.5, and negative
    // or non-finite times give 0.
    return std::max(1.0 - sinceTouch / 0.6, 0.0);
}

void paintTouchGlow(kit::Canvas& canvas, const QRectF& rect, double glow, bool targeted)
{
    const QPainterPath shape = rounded(rect, 12);
    canvas.fillPath(shape, kit::Stage::inkRaised());
    if (glow > 0)
        canvas.fillPath(shape, kit::withAlpha(kit::Stage::bone(), glow * 0.07));
    // Stroked inside the border.
    const double width = targeted ? 1.5 : 1.0;
    // The shape is inset by half the stroke width, with the radius reduced to match, so the stroke
    // stays inside the card's edge.
    const QPainterPath inner = rounded(rect.adjusted(width / 2, width / 2, -width / 2, -width / 2), 12 - width / 2);
    // A targeted border brightens with the glow, from 0.45 alpha to 0.9 at full glow.
    const QColor colour = targeted ? kit::withAlpha(kit::Stage::bone(), 0.45 + 0.45 * glow) : kit::Stage::line();
    canvas.strokePath(inner, QPen(colour, width));
}

void paintOverview(kit::Canvas& canvas, QSizeF size, const OverviewInput& in)
{
    const double w = size.width(), h = size.height();
    const QPainterPath shape = rounded(QRectF(0, 0, w, h), 5);
    canvas.fillPath(shape, kit::Stage::ink());
    const WaveformData* wave = in.waveform.get();
    // The dark background is painted even when there is no waveform or the times are unusable.
    if (!wave || !in.loaded || !std::isfinite(in.duration) || !std::isfinite(in.position))
        return;
    canvas.save();
    canvas.clip(shape);
    // The duration is floored at 0.001 so the divisions below never divide by zero.
    const double dur = std::max(in.duration, 0.001);
    const double pos = in.position;
    // One bar for every 2 px of width.
    const int n = std::max(0, int(w * 0.5));
    const std::size_t count = std::min(wave->low.size(), wave->mid.size());
    std::vector<QRectF> played, unplayed, ghost;
    for (int i = 0; i < n; ++i) {
        // Bar i covers t to t + dur/n; for example, dur 200 s, w 400 and 100 points a second give
        // 200 bars of 1 s, each the peak of 100 points.
        const double t = dur * i / n;
        const double start = t * wave->pointsPerSecond;
        // Bars stop once their start lies past the waveform data.
        if (!(start < double(count)))
            break;
        const std::size_t a = std::size_t(start);
        const double end = (t + dur / n) * wave->pointsPerSecond;
        std::size_t b = end < double(count) ? std::size_t(end) : count;
        // Each bar reads at least one point and never reads past count.
        b = std::min(std::max(b, a + 1), count);
        int peak = 0;
        for (std::size_t k = a; k < b; ++k)
            peak = std::max({peak, int(wave->low[k]), int(wave->mid[k])});
        // The peak of the low and mid bands, 0 to 255, is scaled to half the height less a 2 px
        // margin.
        const double half = (h / 2 - 2) * peak / 255.0;
        const QRectF bar(2.0 * i, h / 2 - half, 1.4, 2 * half);
        (t < pos ? played : unplayed).push_back(bar);
        // Bars from the seam onward also get a red and cyan double image.
        if (in.seam && t >= *in.seam)
            ghost.push_back(bar);
    }
    // The ghosts go down first, screen-blended and shifted 1 px left (red) and right (cyan), so
    // the bars cover their middles.
    if (!ghost.empty()) {
        canvas.save();
        canvas.setBlend(QPainter::CompositionMode_Screen);
        std::vector<QRectF> red = ghost, cyan = ghost;
        for (QRectF& r : red)
            r.translate(-1, 0);
        for (QRectF& r : cyan)
            r.translate(1, 0);
        canvas.fillRects(red, kit::withAlpha(kit::Stage::ghostRed(), 0.45));
        canvas.fillRects(cyan, kit::withAlpha(kit::Stage::ghostCyan(), 0.4));
        canvas.restore();
    }
    if (!played.empty())
        canvas.fillRects(played, kit::withAlpha(kit::Stage::ash(), 0.45));
    if (!unplayed.empty())
        canvas.fillRects(unplayed, kit::withAlpha(kit::Stage::bone(), 0.85));
    std::vector<QRectF> cues;
    for (double cue : in.hotCues)
        if (std::isfinite(cue) && cue >= 0)
            cues.emplace_back(cue / dur * w - 1, 0, 2, 5);
    if (!cues.empty())
        canvas.fillRects(cues, kit::Stage::signal());
    // The playhead is a 2 px line the full height of the strip.
    canvas.fillRects({QRectF(pos / dur * w - 1, 0, 2, h)}, kit::Stage::paper());
    canvas.restore();
}

std::optional<double> overviewSeek(double x, double width, double duration)
{
    // Gives no time for a width or duration that is not positive and finite.
    if (!(width > 0) || !std::isfinite(width) || !(duration > 0) || !std::isfinite(duration))
        return std::nullopt;
    const double fraction = x / width;
    if (!std::isfinite(fraction))
        return std::nullopt;
    // The fraction is clamped to 0..1; x 150 on a width of 300 with 240 s gives 120 s, and a drag
    // past either end stops at that end.
    return duration * std::clamp(fraction, 0.0, 1.0);
}

OverviewStrip::OverviewStrip(DeckModel& deck, kit::UiEnv env, QWidget* parent) : QWidget(parent), deck_(deck), env_(env)
{
    setObjectName(QStringLiteral("overviewStrip.%1").arg(deck.index()));
    const auto redraw = [this] { update(); };
    connect(&deck_, &DeckModel::waveformChanged, this, redraw);
    connect(&deck_, &DeckModel::trackChanged, this, redraw);
    connect(&deck_, &DeckModel::voiceChanged, this, redraw);
    connect(&deck_, &DeckModel::liveChanged, this, [this] {
        followPlaying();
        update();
    });
    followPlaying();
}

OverviewStrip::~OverviewStrip()
{
    if (tick_ && env_.liveClock)
        env_.liveClock->unsubscribe(tick_);
}

void OverviewStrip::setCarried(bool carried)
{
    // A carried strip keeps no clock subscription of its own.
    carried_ = carried;
    followPlaying();
}

void OverviewStrip::followPlaying()
{
    // In snapshot mode or without a live clock the strip never subscribes.
    if (!env_.liveClock || env_.snapshotMode)
        return;
    const bool playing = deck_.live().playing && !carried_;
    // Subscribes once when playback starts and unsubscribes when it stops, so tick_ is non-zero
    // only while subscribed.
    if (playing && !tick_)
        tick_ = env_.liveClock->subscribe(10, [this](double) { update(); });
    else if (!playing && tick_) {
        env_.liveClock->unsubscribe(tick_);
        tick_ = 0;
    }
}

OverviewInput OverviewStrip::input() const
{
    OverviewInput in;
    const DeckState* standing = deck_.standingState();
    // Without standing state the strip gets a default input, which paintOverview draws as the
    // background alone.
    if (!standing)
        return in;
    const DeckState& state = *standing;
    in.waveform = deck_.waveform();
    in.loaded = state.loaded.load();
    in.duration = state.duration.load();
    in.position = state.position.load();
    // Copies only as many cues as both arrays hold.
    for (std::size_t i = 0; i < in.hotCues.size() && i < state.hotCues.size(); ++i)
        in.hotCues[i] = state.hotCues[i].load();
    if (deck_.track() && deck_.track()->outpaint)
        in.seam = deck_.track()->outpaint->seam;
    return in;
}

void OverviewStrip::paintEvent(QPaintEvent*)
{
    ++paints_;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    kit::PainterCanvas canvas(painter);
    paintOverview(canvas, size(), input());
}

void OverviewStrip::seekTo(double x)
{
    const DeckState* standing = deck_.standingState();
    if (!standing)
        return;
    // Seeks only when the standing state exists and overviewSeek gives a time.
    if (const auto target = overviewSeek(x, width(), standing->duration.load()))
        deck_.send(DeckCommand::seek(*target));
}

void OverviewStrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    seekTo(event->position().x());
    event->accept();
}

void OverviewStrip::mouseMoveEvent(QMouseEvent* event)
{
    // Moving with the left button held scrubs continuously.
    if (event->buttons() & Qt::LeftButton)
        seekTo(event->position().x());
    event->accept();
}

} // namespace stage
} // namespace zelvo
