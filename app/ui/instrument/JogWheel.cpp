/*
 * Draws the jog wheel and turns pointer drags on it into deck commands. The platter art is
 * rendered once into an image per pixel ratio. Each frame, the live layer reads the deck's
 * standing state and draws over that image: rotating dots, progress strokes, the cue mark, the
 * pointer and dot-matrix labels. Pointer samples go to the gesture object, and the commands it
 * returns pass through a shared Link that sends them via the deck. While the sender reports
 * refused commands, Link retries on the scheduler every thirtieth of a second, and its timer
 * closure holds its own shared_ptr, so the Link outlives the widget until the queue drains.
 */
#include "ui/instrument/JogWheel.h"

#include "audio/DeckCommand.h"
#include "audio/DeckState.h"
#include "models/DeckModel.h"
#include "platform/Scheduler.h"
#include "ui/kit/Canvas.h"
#include "ui/kit/DotMatrix.h"
#include "ui/kit/LiveCanvas.h"
#include "ui/kit/Palette.h"

#include <QConicalGradient>
#include <QPointer>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QRadialGradient>

#include <cmath>
#include <numbers>

namespace zelvo {

using kit::withAlpha;
namespace Palette = kit::Palette;

namespace {

constexpr double kPi = std::numbers::pi;
// Retry period for refused commands, 1/30 s, the same step as the 30 fps the live layer animates
// at.
constexpr double kRetryEvery = 1.0 / 30.0;

// Point at `angle` radians and radius `r` from the wheel's centre; with Qt's y axis pointing down,
// 0 is to the right and growing angles turn clockwise.
QPointF polar(const deckface::JogGeometry& g, double angle, double r)
{
    return {g.cx + r * std::cos(angle), g.cy + r * std::sin(angle)};
}

// Circle as a path, so it can serve for clipping, filling and stroking alike.
QPainterPath disc(QPointF c, double r)
{
    QPainterPath p;
    p.addEllipse(c, r, r);
    return p;
}

// Lit, halo and unlit squares of a dot-matrix text centred on `cx`.
kit::DotMatrix::Sets matrixDots(const QString& text, double cx, double top, double pitch)
{
    kit::DotMatrix::Sets sets;
    const QStringList chars = kit::DotMatrix::characters(kit::DotMatrix::normalize(text));
    const double n = double(chars.size());
    // Each glyph is 5 columns plus a 1-column gap, so n characters span 6n−1 pitches; e.g. "1" at
    // pitch 3 spans 15 points and starts at cx − 7.5.
    const double x0 = cx - (6 * n - 1) * pitch / 2;
    // Squares at 74% of the pitch leave a visible gap between neighbouring dots.
    const double side = 0.74 * pitch;
    // The halo square reaches 0.3 pitch beyond the lit square on every side.
    const double grow = 0.3 * pitch;
    for (qsizetype c = 0; c < chars.size(); ++c) {
        const kit::DotMatrix::Glyph& g = kit::DotMatrix::glyphFor(chars[c]);
        for (int r = 0; r < 7; ++r)
            for (int j = 0; j < 5; ++j) {
                const QRectF dot(x0 + (6 * double(c) + j) * pitch, top + r * pitch, side, side);
                // Each glyph row is a 5-bit mask whose bit 4 is the leftmost column, so column j
                // tests bit 4 − j.
                if (g[std::size_t(r)] & (1 << (4 - j))) {
                    sets.lit.push_back(dot);
                    sets.halo.push_back(dot.adjusted(-grow, -grow, grow, grow));
                } else {
                    sets.unlit.push_back(dot);
                }
            }
    }
    return sets;
}

// Copies moved horizontally by dx, used for the split-colour fringe behind an AI deck's digits.
std::vector<QRectF> shifted(const std::vector<QRectF>& rects, double dx)
{
    std::vector<QRectF> out;
    out.reserve(rects.size());
    for (const QRectF& r : rects)
        out.push_back(r.translated(dx, 0));
    return out;
}

} // namespace

// What outlives the widget: the deck and the commands that still wait for
// room in its voice's ring.
struct JogWheel::Link {
    // Becomes null when the DeckModel is destroyed, so a Link still running retries stops touching
    // it.
    QPointer<DeckModel> deck;
    deckface::JogSender sender;
    Scheduler* scheduler = nullptr;
    // Id of the armed retry timer; 0 means none is armed, which keeps armRetry from arming a
    // second one.
    Scheduler::TimerId retry = 0;

    // Returns the deck's acceptance of the command; with no deck, or an unknown kind, it reports
    // true, so nothing is held back for a deck that is gone.
    bool send(const deckface::JogCommand& c)
    {
        // Through the deck, as every control sends: it carries the command
        // out where the deck stands, on whatever voice it has now or on its
        // stand-in across an output change.
        if (!deck)
            return true;
        switch (c.kind) {
        case deckface::JogCommand::Kind::touch:
            return deck->send(DeckCommand::jogTouch(c.down));
        case deckface::JogCommand::Kind::scrub:
            return deck->send(DeckCommand::jogScrub(c.value));
        case deckface::JogCommand::Kind::bend:
            return deck->send(DeckCommand::jogBend(c.value));
        }
        return true;
    }

    static void deliver(const std::shared_ptr<Link>& link, const std::vector<deckface::JogCommand>& commands)
    {
        // The lambda borrows the raw pointer and is only called during this call, while `link`
        // keeps the Link alive.
        const auto send = [raw = link.get()](const deckface::JogCommand& c) { return raw->send(c); };
        if (link->sender.deliver(commands, send))
            armRetry(link);
    }

    static void armRetry(const std::shared_ptr<Link>& link)
    {
        // Without a scheduler nothing retries; refused commands wait for the next deliver.
        if (link->retry || !link->scheduler)
            return;
        // The closure copies the shared_ptr, so the Link survives until the timer fires, even
        // after the widget drops its reference.
        link->retry = link->scheduler->runAfter(kRetryEvery, [link] {
            // Cleared before flushing, so the armRetry below is not stopped by the check on
            // `retry`.
            link->retry = 0;
            const auto send = [raw = link.get()](const deckface::JogCommand& c) { return raw->send(c); };
            if (link->sender.flush(send))
                armRetry(link);
        });
    }
};

JogWheel::JogWheel(DeckModel& deck, double size, double secondsPerTurn, const kit::UiEnv& env, QWidget* parent)
    : FaceWidget(env, parent), deck_(deck), size_(size), secondsPerTurn_(secondsPerTurn),
      gesture_(size, secondsPerTurn), link_(std::make_shared<Link>()),
      timeline_(new kit::LiveTimeline(this, env.liveClock, 0))
{
    // Link keeps its own guarded pointer, since it can outlive both this widget and the reference
    // in deck_.
    link_->deck = &deck_;
    link_->scheduler = env.scheduler;
    setObjectName(QStringLiteral("deck%1.jog").arg(deck.index()));
    resizeToDesign();
    // Both signals re-evaluate the frame rate and repaint through follow.
    connect(&deck_, &DeckModel::liveChanged, this, &JogWheel::follow);
    connect(&deck_, &DeckModel::voiceChanged, this, &JogWheel::follow);
    follow();
}

JogWheel::~JogWheel()
{
    // A platter held while the wheel goes away still lets go.
    endDrag();
}

double JogWheel::fps() const
{
    // Animates at 30 fps while the deck plays, the platter is touched, or a hand rests on its top;
    // 0 stops the timeline when nothing moves.
    return deck_.live().playing || deck_.live().jogTouched || gesture_.touchingTop() ? 30.0 : 0.0;
}

bool JogWheel::waiting() const { return link_->sender.waiting(); }

void JogWheel::follow()
{
    timeline_->setFps(fps());
    update();
}

bool JogWheel::hitTest(QPointF p) const
{
    // The hit area is the circle inscribed in the design square, so presses in its corners are
    // ignored.
    return std::hypot(p.x() - size_ / 2, p.y() - size_ / 2) <= size_ / 2;
}

JogWheel::Reading JogWheel::read() const
{
    Reading r;
    // With no standing state, Reading keeps its defaults, with hasVoice false.
    if (const DeckState* standing = deck_.standingState()) {
        const DeckState& s = *standing;
        r.hasVoice = true;
        r.position = s.position.load();
        r.duration = s.duration.load();
        r.playing = s.playing.load();
        r.touched = s.jogTouched.load();
        r.cuePoint = s.cuePoint.load();
        r.vinylOn = s.vinylOn.load();
    }
    return r;
}

QImage jogStaticArt(double size, double ratio)
{
    // The pixel size is rounded up; e.g. size 201 at ratio 1.5 gives 301.5, so 302 × 302 pixels.
    QImage image(QSize(int(std::ceil(size * ratio)), int(std::ceil(size * ratio))), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Scaled by hand: a painter on an image does not scale by a pixel ratio
    // below one, so a window smaller than the design canvas drew the art at
    // full size, overflowing the wheel's frame.
    QPainter p(&image);
    p.scale(ratio, ratio);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const deckface::JogGeometry g = deckface::jogGeometry(size);
    const QPointF c(g.cx, g.cy);

    // Shadow disc of 85% opaque black under the whole wheel.
    p.setBrush(QColor(0, 0, 0, int(std::lround(0.85 * 255))));
    p.drawEllipse(c, g.R, g.R);

    // A diagonal gradient across the ring's square: light at the start, dark midway, mid-tone at
    // the end.
    QLinearGradient ring(QPointF(0, g.cy - g.R), QPointF(2 * g.R, g.cy + g.R));
    ring.setColorAt(0, QColor(87, 80, 70));
    ring.setColorAt(0.5, QColor(33, 28, 22));
    ring.setColorAt(1, QColor(63, 56, 46));
    p.setBrush(ring);
    p.drawEllipse(c, g.R - 3, g.R - 3);

    QPainterPath ticks;
    // 120 ticks, one every 3 degrees, running from 4 to 13 points inside the outer radius.
    for (int k = 0; k < 120; ++k) {
        const double a = 2 * kPi * k / 120;
        ticks.moveTo(polar(g, a, g.R - 4));
        ticks.lineTo(polar(g, a, g.R - 13));
    }
    p.strokePath(ticks, QPen(QColor(0, 0, 0, 128), 0.9));

    QRadialGradient platter(c, g.Rp);
    platter.setColorAt(0, QColor(28, 24, 19));
    platter.setColorAt(1, QColor(13, 11, 8));
    p.setBrush(platter);
    p.drawEllipse(c, g.Rp, g.Rp);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withAlpha(Palette::bone(), 0.018), 0.6));
    // Grooves every 6 points, from 52% of the platter radius to 2 points short of its edge.
    for (double r = 0.52 * g.Rp; r < g.Rp - 2; r += 6)
        p.drawEllipse(c, r, r);
    p.setPen(Qt::NoPen);

    // The sheen sweeps clockwise from −0.6 rad; Qt's conical gradient runs
    // counter-clockwise from its start angle, so the stops are mirrored.
    QConicalGradient sheen(c, 0.6 * 180 / kPi);
    const QColor clear = withAlpha(Palette::bone(), 0);
    const std::array<QColor, 6> stops{clear, withAlpha(Palette::bone(), 0.07), clear, clear,
                                      withAlpha(Palette::bone(), 0.05), clear};
    for (std::size_t i = 0; i < stops.size(); ++i)
        sheen.setColorAt(1.0 - double(i) / 5.0, stops[i]);
    p.save();
    // Clipped to the platter, so the sweep never paints over the ring.
    p.setClipPath(disc(c, g.Rp));
    p.setBrush(sheen);
    p.drawEllipse(c, g.Rp, g.Rp);
    p.restore();

    // The label is an edge-coloured disc 3 points wider than the glass disc drawn on top of it.
    p.setBrush(Palette::edge());
    p.drawEllipse(c, g.Rl + 3, g.Rl + 3);
    p.setBrush(Palette::glass());
    p.drawEllipse(c, g.Rl, g.Rl);
    p.end();
    // The ratio lets the painter map the image back to points when it is drawn into a size_ ×
    // size_ rect.
    image.setDevicePixelRatio(ratio);
    return image;
}

const QImage& JogWheel::staticLayer(double ratio)
{
    // Painted once per size and pixel ratio.
    if (static_.isNull() || staticRatio_ != ratio)
        static_ = jogStaticArt(size_, ratio), staticRatio_ = ratio;
    return static_;
}

void JogWheel::paintFace(kit::Canvas& canvas)
{
    // The widget's design scale is folded into the ratio, so the cached image matches physical
    // pixels.
    const double ratio = devicePixelRatioF() * scale();
    canvas.drawImage(QRectF(0, 0, size_, size_), staticLayer(ratio));
    paintLive(canvas);
}

void JogWheel::paintLive(kit::Canvas& canvas) const
{
    const Reading r = read();
    const deckface::JogGeometry g = deckface::jogGeometry(size_);
    const double theta = deckface::platterAngle(r.position, secondsPerTurn_);

    std::vector<QRectF> bright, dim;
    bright.reserve(12);
    dim.reserve(36);
    // 48 dots, one every 7.5°, turn with the platter; every fourth is bright, giving 12 bright and
    // 36 dim, the counts reserved above.
    for (int k = 0; k < 48; ++k) {
        const QPointF at = polar(g, theta + 2 * kPi * k / 48, g.Rp - 7);
        (k % 4 == 0 ? bright : dim).push_back(QRectF(at.x() - 1.1, at.y() - 1.1, 2.2, 2.2));
    }
    canvas.fillRects(bright, withAlpha(Palette::bone(), 0.55));
    canvas.fillRects(dim, withAlpha(Palette::bone(), 0.18));

    if (r.touched)
        canvas.strokePath(disc(QPointF(g.cx, g.cy), g.Rp - 1), QPen(withAlpha(Palette::glow(), 0.55), 1.5));

    const int elapsed = deckface::progressStrokes(r.position, r.duration);
    QPainterPath done, left;
    for (int k = 0; k < 60; ++k) {
        // Strokes start at the top (−π/2), offset by 0.35 of a step, and run clockwise; the first
        // `elapsed` of them are lit.
        const double a = 2 * kPi * (k + 0.35) / 60 - kPi / 2;
        QPainterPath& path = k < elapsed ? done : left;
        path.moveTo(polar(g, a, g.Rl - 6.5));
        path.lineTo(polar(g, a, g.Rl - 3.5));
    }
    QPen stroke(withAlpha(Palette::glow(), 0.08), 3, Qt::SolidLine, Qt::FlatCap);
    canvas.strokePath(left, stroke);
    stroke.setColor(withAlpha(Palette::glow(), 0.85));
    canvas.strokePath(done, stroke);

    // The cue mark sits at cuePoint/duration of a turn from the top; e.g. cue 30 s of 120 s gives
    // a quarter turn, at the right.
    if (r.hasVoice && r.duration > 0.01 && std::isfinite(r.cuePoint)) {
        const QPointF at = polar(g, 2 * kPi * r.cuePoint / r.duration - kPi / 2, g.Rl - 11);
        canvas.fillPath(disc(at, 2), Palette::paper());
    }

    // The pointer shares theta with the dots, measured from the top, so it turns with the platter.
    const QPointF pointer = polar(g, theta - kPi / 2, g.Rl - 17);
    canvas.fillPath(disc(pointer, 4), withAlpha(Palette::glow(), 0.18));
    canvas.fillPath(disc(pointer, 2.2), Palette::glow());

    const QString number = deck_.isAI() ? QStringLiteral("2") : QString::number(deck_.index() + 1);
    const kit::DotMatrix::Sets digits = matrixDots(number, g.cx, g.cy - 16, 3);
    canvas.fillRects(digits.unlit, withAlpha(Palette::glow(), 0.055));
    // An AI deck gets red and cyan copies of its lit dots, 1.35 points to each side, drawn beneath
    // the halo and the lit dots.
    if (deck_.isAI()) {
        canvas.fillRects(shifted(digits.lit, -1.35), withAlpha(Palette::red(), 0.32));
        canvas.fillRects(shifted(digits.lit, 1.35), withAlpha(Palette::cyan(), 0.28));
    }
    canvas.fillRects(digits.halo, withAlpha(Palette::glow(), 0.1));
    canvas.fillRects(digits.lit, withAlpha(Palette::glow(), 0.95));

    // The caption uses half the digits' pitch and sits 12 points below centre; the digits' 7 rows
    // at pitch 3 run from 16 above centre to about 5 below.
    const kit::DotMatrix::Sets caption =
        matrixDots(deckface::jogCaption(r.hasVoice, r.vinylOn, r.playing), g.cx, g.cy + 12, 1.5);
    canvas.fillRects(caption.unlit, withAlpha(Palette::bone(), 0.055));
    canvas.fillRects(caption.halo, withAlpha(Palette::bone(), 0.07));
    canvas.fillRects(caption.lit, withAlpha(Palette::bone(), 0.665));
}

void JogWheel::sample(QPointF widgetPoint)
{
    // The sample is in design units, relative to the wheel's centre.
    const QPointF p = toDesign(widgetPoint) - QPointF(size_ / 2, size_ / 2);
    // Without a scheduler, every sample carries time 0.
    const double now = env().scheduler ? env().scheduler->uptime() : 0.0;
    // Whatever voice the deck has now, or the stand-in that carries it
    // across an output change.
    const bool hasVoice = deck_.standingState() != nullptr;
    Link::deliver(link_, gesture_.sample(p, now, hasVoice));
}

void JogWheel::endDrag()
{
    // Release, hide, a lost grab and the destructor all end up here; this check makes every call
    // after the first do nothing.
    if (!gesture_.dragging())
        return;
    // A hand that touched the platter always lets it go: the deck carries
    // the release out wherever it stands by then.
    Link::deliver(link_, gesture_.end(true));
    // The frame rate is recomputed, since the hand has left the platter's top.
    timeline_->setFps(fps());
}

void JogWheel::mousePressEvent(QMouseEvent* event)
{
    // Other buttons and presses outside the disc are ignored, so they pass on to the parent.
    if (event->button() != Qt::LeftButton || !hitTest(toDesign(event->position()))) {
        event->ignore();
        return;
    }
    // The press is the gesture's first sample.
    sample(event->position());
    timeline_->setFps(fps());
    update();
}

void JogWheel::mouseMoveEvent(QMouseEvent* event)
{
    if (gesture_.dragging())
        sample(event->position());
}

void JogWheel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        endDrag();
}

void JogWheel::hideEvent(QHideEvent* event)
{
    // A hidden widget gets no release, so the drag ends here.
    endDrag();
    FaceWidget::hideEvent(event);
}

bool JogWheel::event(QEvent* event)
{
    // After a lost mouse grab no release arrives, so the drag ends here.
    if (event->type() == QEvent::UngrabMouse)
        endDrag();
    return FaceWidget::event(event);
}

} // namespace zelvo
