// quokka-avatar-art OUT_DIR: paints the built-in avatars from one template (a head-and-shoulders
// portrait on a transparent square) and writes OUT_DIR/assets/icons/avatar/<relative path> for each
// gender, age, variant and skin, plus OUT_DIR/builtin_avatars.qrc listing them. Only files whose
// bytes change are rewritten, so an unchanged run leaves the resource build alone.
#include "models/builtin_avatar.h"

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>

namespace {

// Generates the avatar PNG files and the Qt resource list that names them, using vector shapes
// alone. main() loops over the gender, age, variant and skin lists; paintAvatar() prepares a
// transparent image and a scaled painter, lets a Portrait draw on it and returns the PNG bytes,
// which writeIfChanged() puts on disk. Portrait works out its colours and proportions once, when
// constructed, and its drawing methods then share them along with the painter's current pen and
// brush. Shapes overlap and are not clipped to each other, so the order of calls in paint()
// decides what stays visible. The resource list is written last, once the images it names are in
// place.
constexpr int kSide = 256;

// base colours the face, ears and scoop neckline; shade the neck and, darkened, the nose and age
// lines; blush is laid on the cheeks half transparent.
struct Skin
{
    QColor base, shade, blush;
};

Skin skinOf(BuiltinAvatarSkin skin)
{
    switch (skin) {
    case BuiltinAvatarSkin::light:
        return {QColor(0xF7, 0xD9, 0xC4), QColor(0xE8, 0xB8, 0x9C), QColor(0xF2, 0xA0, 0x98)};
    case BuiltinAvatarSkin::warm:
        return {QColor(0xDC, 0xA5, 0x78), QColor(0xC0, 0x86, 0x5C), QColor(0xD9, 0x7E, 0x6A)};
    case BuiltinAvatarSkin::dark:
        return {QColor(0x8C, 0x5A, 0x3C), QColor(0x6E, 0x43, 0x2B), QColor(0xA5, 0x5A, 0x48)};
    }
    // The switch has no default, so a compiler can warn when an enumerator is added without a
    // case. A value outside the enum would get invalid colours here.
    return {};
}

// Proportions by age, on a 100-unit square: a baby's head is large on small shoulders.
struct Build
{
    // buildOf() fills these by position, and all are doubles, so reordering the fields compiles
    // without complaint and distorts every portrait. headRx, headRy and shoulderHalf are half
    // sizes, eyeGap is the distance from the centre line x = 50 to one eye, and eyeSize is an
    // eye's vertical radius. For a teen the head spans x from 30.5 to 69.5 and y from 19.5 to
    // 64.5, with eyes at x = 42 and 58.
    double headRx, headRy, headCy, shoulderHalf, shoulderTop, eyeSize, eyeGap, eyeY;
};

Build buildOf(BuiltinAvatarAge age)
{
    switch (age) {
    case BuiltinAvatarAge::baby:
        return {25, 24, 50, 22, 80, 3.6, 9.5, 53};
    case BuiltinAvatarAge::primary:
        return {22, 23, 45, 26, 78, 3.1, 8.5, 47};
    case BuiltinAvatarAge::teen:
        return {19.5, 22.5, 42, 30, 77, 2.6, 8, 43};
    case BuiltinAvatarAge::college:
        return {19, 22.5, 41, 33, 76, 2.4, 8, 42};
    case BuiltinAvatarAge::middleAged:
        return {19.5, 23, 41, 35, 76, 2.3, 8, 42};
    case BuiltinAvatarAge::elderly:
        return {19.5, 22.5, 42, 33, 77, 2.2, 8, 43};
    }
    return {};
}

// Indexed directly by the variant number, as is kClothes, so a variant must be from 0 to 4. Adding
// a sixth variant means lengthening both arrays and the modulus used for the bow and the hair
// band.
const QColor kHair[5] = {QColor(0x2A, 0x22, 0x1F), QColor(0x5B, 0x3A, 0x26), QColor(0x93, 0x4F, 0x2B),
                         QColor(0xD8, 0xA9, 0x5B), QColor(0x7A, 0x2F, 0x26)};
const QColor kClothes[5] = {QColor(0xE8, 0x6F, 0x5C), QColor(0x3A, 0x9D, 0x9B), QColor(0xE2, 0xB3, 0x3C),
                            QColor(0x5B, 0x6C, 0xC9), QColor(0x6B, 0xAF, 0x5B)};

// Linear blend per channel: t = 0 gives a and t = 1 gives b. Alpha is not blended; the result is
// opaque.
QColor mix(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// Ages the variant's base colour by blending. With variant 0, whose red is 42, middle age moves 30
// percent of the way to 154 and gives about 76.
QColor hairColour(BuiltinAvatarAge age, int variant)
{
    const QColor grey(0xD9, 0xD9, 0xDC);
    switch (age) {
    case BuiltinAvatarAge::baby:
        return mix(kHair[variant], QColor(0xE8, 0xC8, 0x90), 0.25);
    case BuiltinAvatarAge::middleAged:
        return mix(kHair[variant], QColor(0x9A, 0x9A, 0xA0), 0.3);
    case BuiltinAvatarAge::elderly:
        // The arguments are the other way round here: grey is the start and only 12 percent of the
        // hair colour is mixed in. Red for variant 0 becomes 217 - 175 * 0.12 = 196, so the
        // variants still differ slightly.
        return mix(grey, kHair[variant], 0.12);
    default:
        return kHair[variant];
    }
}

// The control height that makes a symmetric cubic from ends at endY peak at peakY.
double controlFor(double endY, double peakY)
{
    // With both controls at height c, the cubic's midpoint lies at 0.25 * endY + 0.75 * c; this
    // solves that for c. For ends at 37 and a peak at 17, c = (17 - 9.25) / 0.75, about 10.3, so
    // the control lies above the curve it shapes. The formula holds only when both ends share one
    // height and both controls share another.
    return (peakY - 0.25 * endY) / 0.75;
}

// Draws one portrait in 100-unit coordinates with y growing downwards, mirrored about x = 50
// except for details such as the ponytail and partings. It keeps a reference to the painter, which
// must outlive it and already carry the scaling.
class Portrait
{
public:
    Portrait(QPainter &p, BuiltinAvatarGender gender, BuiltinAvatarAge age, int variant,
             BuiltinAvatarSkin skin)
        : p(p)
        , female(gender == BuiltinAvatarGender::female)
        , age(age)
        , variant(variant)
        , skin(skinOf(skin))
        , b(buildOf(age))
        , hair(hairColour(age, variant))
        , clothes(age == BuiltinAvatarAge::baby ? mix(kClothes[variant], Qt::white, 0.45) : kClothes[variant])
    {}

    // Runs from back to front. The torso must follow the neck to hide its lower end, the head must
    // follow the neck to hide its upper end, and the front hair must follow the face so that a
    // fringe can cover the brows. Glasses and beards come last, to lie over both.
    void paint()
    {
        hairBehind();
        neck();
        body();
        head_();
        face();
        hairFront();
        extras();
    }

private:
    bool young() const { return age == BuiltinAvatarAge::baby || age == BuiltinAvatarAge::primary; }
    bool old() const { return age == BuiltinAvatarAge::elderly; }
    // The head's bounding box, which the hair and beard are measured from, so they follow a change
    // of proportions in buildOf().
    QRectF head() const { return {50 - b.headRx, b.headCy - b.headRy, 2 * b.headRx, 2 * b.headRy}; }

    // fill() and stroke() each set both pen and brush, and the setting lasts until the next call
    // of either. A filled shape drawn after stroke() would come out as an outline unless fill() is
    // called first.
    void fill(const QColor &c)
    {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
    }
    void stroke(const QColor &c, double width)
    {
        QPen pen(c, width);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
    }

    // Long hair, ponytails and buns sit behind the head and shoulders.
    void hairBehind()
    {
        // Variants 1 and 3 draw nothing here either: the bob and the bun are made wholly in
        // hairFront().
        if (!female || age == BuiltinAvatarAge::baby)
            return;
        const QRectF h = head();
        fill(hair);
        if (variant == 0) {
            // Long and straight, to the shoulders (shorter with age).
            const double bottom = old() ? b.headCy + 12 : b.shoulderTop + 8;
            QPainterPath path;
            path.moveTo(h.left() - 3, b.headCy);
            const double c = controlFor(b.headCy, h.top() - 3);
            path.cubicTo(h.left() - 6, c, h.right() + 6, c, h.right() + 3, b.headCy);
            path.lineTo(h.right() + 5, bottom);
            path.quadTo(50, bottom + 4, h.left() - 5, bottom);
            path.closeSubpath();
            p.drawPath(path);
        } else if (variant == 2) {
            // A ponytail swinging to one side.
            QPainterPath tail;
            tail.moveTo(h.right() - 4, h.top() + 8);
            tail.cubicTo(h.right() + 16, h.top() + 4, h.right() + 14, b.headCy + 16, h.right() + 4,
                         b.headCy + 22);
            tail.cubicTo(h.right() + 6, b.headCy + 8, h.right() + 2, h.top() + 16, h.right() - 6,
                         h.top() + 14);
            tail.closeSubpath();
            p.drawPath(tail);
        } else if (variant == 4) {
            // Curls all round.
            for (int i = 0; i < 9; ++i) {
                // Nine circles, 27 degrees apart, from 162 to 378 degrees. Subtracting the sine
                // turns the angle counterclockwise on a y-down canvas, so the ring passes beneath
                // the chin at i = 4 (270 degrees) and leaves the crown to hairFront().
                const double a = 3.14159 * (0.9 + i * 0.15);
                p.drawEllipse(
                    QPointF(50 + std::cos(a) * (b.headRx + 3), b.headCy + 2 - std::sin(a) * (b.headRy + 1)),
                    8, 8);
            }
            p.drawEllipse(QPointF(h.left() - 1, b.headCy + 10), 7, 8);
            p.drawEllipse(QPointF(h.right() + 1, b.headCy + 10), 7, 8);
        }
    }

    void body()
    {
        const double top = b.shoulderTop;
        QPainterPath torso;
        // The base lies at 101, just beyond the bottom of the square, so its smoothed edge falls
        // outside the image and the clothes run right to the border.
        torso.moveTo(50 - b.shoulderHalf, 101);
        torso.cubicTo(50 - b.shoulderHalf, top + 2, 50 - b.shoulderHalf * 0.6, top - 3, 50, top - 3);
        torso.cubicTo(50 + b.shoulderHalf * 0.6, top - 3, 50 + b.shoulderHalf, top + 2, 50 + b.shoulderHalf,
                      101);
        torso.closeSubpath();
        fill(clothes);
        p.drawPath(torso);
        const QColor trim = clothes.darker(125);
        if (age == BuiltinAvatarAge::baby) {
            // A round bib collar.
            fill(QColor(0xFF, 0xFF, 0xFF, 230));
            p.drawEllipse(QPointF(50, top + 1), 11, 6);
        } else if (female) {
            // A scoop neckline.
            fill(skin.base);
            // A quadratic curve reaches halfway to its control point, so the skin dips to top + 3,
            // not top + 9. The trim curve below reaches top + 3.7 by the same rule and so covers
            // the seam between skin and cloth.
            QPainterPath neck;
            neck.moveTo(42, top - 3);
            neck.quadTo(50, top + 9, 58, top - 3);
            neck.closeSubpath();
            p.drawPath(neck);
            stroke(trim, 1.2);
            QPainterPath edge;
            edge.moveTo(41, top - 2.6);
            edge.quadTo(50, top + 10, 59, top - 2.6);
            p.drawPath(edge);
        } else {
            // A shirt collar over the crew neck.
            fill(Qt::white);
            QPainterPath left, right;
            left.moveTo(43, top - 3);
            left.lineTo(50, top + 5);
            left.lineTo(44, top + 8);
            left.closeSubpath();
            right.moveTo(57, top - 3);
            right.lineTo(50, top + 5);
            right.lineTo(56, top + 8);
            right.closeSubpath();
            // Men from college age up get the two white collar points; primary and teen boys get a
            // round trim line instead, for which stroke() replaces the white fill.
            if (age != BuiltinAvatarAge::primary && age != BuiltinAvatarAge::teen) {
                p.drawPath(left);
                p.drawPath(right);
            } else {
                stroke(trim, 2);
                // Qt counts arc angles in sixteenths of a degree, counterclockwise from three
                // o'clock. Starting at 200 and sweeping 140 degrees gives the lower part of the
                // ellipse, the same shape used for the nose and smile.
                p.drawArc(QRectF(43, top - 8, 14, 10), 200 * 16, 140 * 16);
            }
        }
    }

    void neck()
    {
        fill(skin.shade);
        // The height is chosen so that the bottom lands 0.15 * headRy below shoulderTop. At
        // college age the neck runs from y = 54.5 to about 79.4, while the torso begins at 73 in
        // the middle, so no gap opens between them.
        p.drawRoundedRect(QRectF(50 - b.headRx * 0.38, b.headCy + b.headRy * 0.6, b.headRx * 0.76,
                                 b.shoulderTop - b.headCy - b.headRy * 0.45),
                          3, 3);
    }

    void head_()
    {
        // Ears.
        fill(skin.base);
        // The ears are centred on the head's edge and drawn before it, so the head covers their
        // inner halves.
        p.drawEllipse(QPointF(50 - b.headRx, b.eyeY + 2), 3.6, 4.6);
        p.drawEllipse(QPointF(50 + b.headRx, b.eyeY + 2), 3.6, 4.6);
        p.drawEllipse(head());
    }

    void face()
    {
        const QColor ink(0x2B, 0x22, 0x22);
        fill(ink);
        const double lx = 50 - b.eyeGap, rx = 50 + b.eyeGap;
        if (old()) {
            // Smiling, half-closed eyes.
            stroke(ink, 1.6);
            // From 20 degrees through 140 more is the upper part of the ellipse, an arch that
            // reads as a closed, smiling eye.
            p.drawArc(QRectF(lx - 3, b.eyeY - 1.5, 6, 4), 20 * 16, 140 * 16);
            p.drawArc(QRectF(rx - 3, b.eyeY - 1.5, 6, 4), 20 * 16, 140 * 16);
        } else {
            p.drawEllipse(QPointF(lx, b.eyeY), b.eyeSize * 0.8, b.eyeSize);
            p.drawEllipse(QPointF(rx, b.eyeY), b.eyeSize * 0.8, b.eyeSize);
            fill(Qt::white);
            // The highlight is shifted right in both eyes, not mirrored, so that the light appears
            // to come from one side.
            p.drawEllipse(QPointF(lx + 0.8, b.eyeY - 1), b.eyeSize * 0.28, b.eyeSize * 0.28);
            p.drawEllipse(QPointF(rx + 0.8, b.eyeY - 1), b.eyeSize * 0.28, b.eyeSize * 0.28);
        }
        if (female && !young()) {
            stroke(ink, 1.0);
            p.drawLine(QPointF(lx - 3.2, b.eyeY - 2.4), QPointF(lx - 4.4, b.eyeY - 3.6));
            p.drawLine(QPointF(rx + 3.2, b.eyeY - 2.4), QPointF(rx + 4.4, b.eyeY - 3.6));
        }
        if (age != BuiltinAvatarAge::baby) {
            // Brows: thicker for men, lighter with age.
            stroke(old() ? hair.darker(130) : hair.darker(115), female ? 1.3 : 2.0);
            p.drawLine(QPointF(lx - 3.5, b.eyeY - 6), QPointF(lx + 3, b.eyeY - 6.6));
            p.drawLine(QPointF(rx - 3, b.eyeY - 6.6), QPointF(rx + 3.5, b.eyeY - 6));
        }
        // Nose and smile.
        stroke(skin.shade.darker(115), 1.4);
        // Nose and mouth hang from the eye line, closer together for the two youngest ages. A
        // baby's eyes at 53 put the nose at 58 and the mouth at 62.5; college eyes at 42 give 49
        // and 55. extras() relies on the adult offsets.
        const double noseY = b.eyeY + (young() ? 5 : 7);
        p.drawArc(QRectF(48, noseY - 2, 4, 3), 200 * 16, 140 * 16);
        const double mouthY = noseY + (young() ? 4.5 : 6);
        stroke(QColor(0x9E, 0x3B, 0x3B), 1.6);
        const double w = age == BuiltinAvatarAge::baby ? 6 : 8;
        p.drawArc(QRectF(50 - w / 2, mouthY - 3, w, 5), 200 * 16, 140 * 16);
        if (female || young()) {
            QColor blush = skin.blush;
            // Set on a local copy, so the palette colour in skin stays opaque.
            blush.setAlphaF(0.55f);
            fill(blush);
            p.drawEllipse(QPointF(lx - 3, mouthY - 2.5), 3.2, 2.0);
            p.drawEllipse(QPointF(rx + 3, mouthY - 2.5), 3.2, 2.0);
        }
        if (age == BuiltinAvatarAge::middleAged || old()) {
            // Lines: a forehead crease, and with old age crow's feet and smile lines too.
            stroke(skin.shade.darker(old() ? 115 : 105), 0.9);
            p.drawArc(QRectF(43, b.eyeY - 13, 14, 4), 30 * 16, 120 * 16);
            if (old()) {
                p.drawArc(QRectF(44, b.eyeY - 16, 12, 4), 30 * 16, 120 * 16);
                p.drawLine(QPointF(lx - 4.5, b.eyeY + 0.5), QPointF(lx - 6.5, b.eyeY + 1.8));
                p.drawLine(QPointF(rx + 4.5, b.eyeY + 0.5), QPointF(rx + 6.5, b.eyeY + 1.8));
                // These two arcs bulge outwards on either side of the mouth: the left one covers
                // 150 to 240 degrees, the right one 300 to 390, which wraps past zero to 30.
                p.drawArc(QRectF(41, mouthY - 6, 5, 7), 150 * 16, 90 * 16);
                p.drawArc(QRectF(54, mouthY - 6, 5, 7), 300 * 16, 90 * 16);
            }
        }
    }

    // A cap of hair over the top of the head: sideDrop is how far below the head's centre it reaches
    // at the sides, fringe how far below the usual hairline it comes in the middle, puff its volume.
    QPainterPath capPath(double sideDrop, double fringe, double puff) const
    {
        const QRectF h = head();
        QPainterPath path;
        // The outline starts at the left side, arches over the crown to the right, then returns
        // along the hairline, leaving the face open. For a college man's crop (sideDrop -4, fringe
        // 6, puff 0) the sides end at y = 37, the crown peaks at 17, which is 1.5 above the skull,
        // and the hairline is 42 - 16 + 6 = 32.
        path.moveTo(h.left() - 1, b.headCy + sideDrop);
        const double c = controlFor(b.headCy + sideDrop, h.top() - 1.5 - puff);
        path.cubicTo(h.left() - 3 - puff, c, h.right() + 3 + puff, c, h.right() + 1, b.headCy + sideDrop);
        path.lineTo(h.right() - 2, b.headCy - 2);
        // Measured from the eyes, not from the top of the head, so the fringe keeps its distance
        // from the brows at each age. A larger fringe value brings the hair lower.
        const double hairline = b.eyeY - 16 + fringe;
        path.cubicTo(h.right() - 6, hairline - 2, 50, hairline + 2, h.left() + 4, hairline);
        path.lineTo(h.left() + 2, b.headCy - 2);
        path.closeSubpath();
        return path;
    }

    void hairFront()
    {
        const QRectF h = head();
        fill(hair);
        if (age == BuiltinAvatarAge::baby) {
            // A single curl, and a bow for the girls.
            stroke(hair, 2.4);
            QPainterPath curl;
            curl.moveTo(50, h.top() + 1);
            curl.cubicTo(46, h.top() - 6, 56, h.top() - 8, 54, h.top() - 2);
            p.drawPath(curl);
            if (female) {
                // Adding 3 modulo 5 can never give the variant itself, so the bow takes a
                // different palette entry from the clothes. Variant 4, for example, takes entry 2.
                // It also keeps the full colour, while a baby's clothes are lightened.
                fill(kClothes[(variant + 3) % 5]);
                QPainterPath bow;
                const QPointF c(h.left() + 10, h.top() + 6);
                bow.moveTo(c);
                bow.lineTo(c + QPointF(-6, -4));
                bow.lineTo(c + QPointF(-6, 4));
                bow.closeSubpath();
                bow.moveTo(c);
                bow.lineTo(c + QPointF(6, -4));
                bow.lineTo(c + QPointF(6, 4));
                bow.closeSubpath();
                p.drawPath(bow);
                p.drawEllipse(c, 1.8, 1.8);
            }
            return;
        }
        if (female) {
            switch (variant) {
            case 0: // straight, centre parting
                p.drawPath(capPath(4, 7, 1));
                break;
            case 1: { // a bob with a full fringe
                QPainterPath bob;
                bob.moveTo(h.left() - 4, b.headCy + 14);
                const double c = controlFor(b.headCy + 14, h.top() - 3);
                bob.cubicTo(h.left() - 8, c, h.right() + 8, c, h.right() + 4, b.headCy + 14);
                bob.lineTo(h.right() - 2, b.headCy + 14);
                // The inner edge makes a window for the face. Its top at eyeY - 5 is just below
                // the brows, which lie at eyeY - 6 to eyeY - 6.6, so the full fringe hides them.
                bob.lineTo(h.right() - 2, b.eyeY - 5);
                bob.lineTo(h.left() + 2, b.eyeY - 5);
                bob.lineTo(h.left() + 2, b.headCy + 14);
                bob.closeSubpath();
                p.drawPath(bob);
                break;
            }
            case 2: // swept back into the ponytail
                p.drawPath(capPath(-2, 5, 0));
                break;
            case 3: { // a bun on top
                // The bun goes down before the cap so that its base is tucked in, and the band is
                // drawn last across the join.
                p.drawEllipse(QPointF(50, h.top() - 4), 8, 7);
                p.drawPath(capPath(0, 6, 0));
                fill(kClothes[(variant + 2) % 5]);
                p.drawRoundedRect(QRectF(44, h.top() - 0.5, 12, 3), 1.5, 1.5);
                break;
            }
            default: // curls
                p.drawPath(capPath(2, 6, 3));
                for (int i = 0; i < 5; ++i)
                    p.drawEllipse(QPointF(h.left() + 6 + i * (h.width() - 12) / 4, h.top() + 4), 5, 5);
                break;
            }
            return;
        }
        // Of the elderly men, variants 0 and 3 skip the styles below and keep only a tuft at each
        // side; variant 3 also gets glasses in extras().
        const bool balding = old() && (variant == 0 || variant == 3);
        if (balding) {
            // Only the sides remain.
            p.drawEllipse(QPointF(h.left() + 1.5, b.eyeY - 4), 3, 6);
            p.drawEllipse(QPointF(h.right() - 1.5, b.eyeY - 4), 3, 6);
            return;
        }
        switch (variant) {
        case 0: // a short crop
            p.drawPath(capPath(-4, 6, 0));
            break;
        case 1: { // a side parting swept over
            p.drawPath(capPath(-2, 6, 1));
            QPainterPath sweep;
            sweep.moveTo(h.left() + 2, h.top() + 10);
            sweep.cubicTo(h.left() + 6, h.top() - 6, h.right() + 2, h.top() - 4, h.right() - 1, h.top() + 12);
            sweep.cubicTo(h.right() - 10, h.top() + 4, h.left() + 12, h.top() + 4, h.left() + 2,
                          h.top() + 10);
            p.drawPath(sweep);
            break;
        }
        case 2: { // spikes
            p.drawPath(capPath(-4, 6, 0));
            QPainterPath spikes;
            // Six equal teeth span the head from 2 units inside each edge. Tips alternate between
            // y - 7 and y - 5 and valleys fall to y + 1, inside the cap already drawn, so no skin
            // shows beneath them. The last valley lands at h.right() - 2, and closing the path
            // runs back under the teeth.
            const double y = h.top() + 3;
            spikes.moveTo(h.left() + 2, y + 3);
            for (int i = 0; i < 6; ++i) {
                const double x = h.left() + 2 + i * (h.width() - 4) / 6;
                spikes.lineTo(x + (h.width() - 4) / 12, y - 7 + (i % 2) * 2);
                spikes.lineTo(x + (h.width() - 4) / 6, y + 1);
            }
            spikes.closeSubpath();
            p.drawPath(spikes);
            break;
        }
        case 3: // short curls
            p.drawPath(capPath(-4, 5, 1));
            for (int i = 0; i < 6; ++i)
                p.drawEllipse(QPointF(h.left() + 3 + i * (h.width() - 6) / 5, h.top() + 2 + (i % 2)), 4.2,
                              4.2);
            break;
        default: // a buzz cut
            // The negative puff lowers the crown from 1.5 to 0.5 units above the skull, so the
            // hair hugs the head.
            p.drawPath(capPath(-6, 4, -1));
            break;
        }
    }

    void extras()
    {
        const QColor frame(0x3A, 0x2E, 0x2A);
        // Tied to variant and age but not to gender, so the same combinations wear glasses for
        // both.
        const bool glasses = (old() && (variant == 1 || variant == 3)) ||
                             (age == BuiltinAvatarAge::middleAged && variant == 2) ||
                             (age == BuiltinAvatarAge::college && variant == 3);
        if (glasses) {
            stroke(frame, 1.3);
            p.drawEllipse(QPointF(50 - b.eyeGap, b.eyeY), 5, 4.4);
            p.drawEllipse(QPointF(50 + b.eyeGap, b.eyeY), 5, 4.4);
            // The bridge joins the inner edges of the lenses. With eyeGap 8 and lens radius 5 it
            // runs from x = 47 to 53; an eyeGap of 5 or less would leave no space for it.
            p.drawLine(QPointF(50 - b.eyeGap + 5, b.eyeY - 0.5), QPointF(50 + b.eyeGap - 5, b.eyeY - 0.5));
        }
        if (!female && variant == 4 &&
            (age == BuiltinAvatarAge::college || age == BuiltinAvatarAge::middleAged || old())) {
            // A beard along the jaw.
            QPainterPath beard;
            const QRectF h = head();
            beard.moveTo(h.left() + 1, b.headCy + 2);
            beard.cubicTo(h.left() + 2, h.bottom() + 6, h.right() - 2, h.bottom() + 6, h.right() - 1,
                          b.headCy + 2);
            // Repeats the mouth height from face() for adults, 7 units from eyes to nose plus 6 to
            // the mouth. A change to those offsets must be made here too.
            const double mouthY = b.eyeY + 13;
            beard.cubicTo(h.right() - 3, mouthY + 4, h.left() + 3, mouthY + 4, h.left() + 1, b.headCy + 2);
            fill(hair.darker(115));
            p.drawPath(beard);
        }
        if (!female && age == BuiltinAvatarAge::middleAged && variant == 1) {
            // A moustache.
            fill(hair);
            // Sits between the nose, whose box ends at eyeY + 8, and the smile, whose line starts
            // a little below eyeY + 13. The radius is half the height, which rounds the ends
            // fully.
            p.drawRoundedRect(QRectF(45, b.eyeY + 9.6, 10, 2.6), 1.3, 1.3);
        }
    }

    // Borrowed from paintAvatar(), where the Portrait is a temporary that is gone before the
    // painter ends.
    QPainter &p;
    bool female;
    BuiltinAvatarAge age;
    int variant;
    Skin skin;
    Build b;
    QColor hair;
    QColor clothes;
};

QByteArray paintAvatar(BuiltinAvatarGender gender, BuiltinAvatarAge age, int variant, BuiltinAvatarSkin skin)
{
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so without this the background would be random
    // instead of transparent.
    image.fill(Qt::transparent);
    {
        // The inner block destroys the painter, and so finishes painting, before the image is
        // saved.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Drawn on a 100-unit square, a little enlarged about the bottom centre to fill the circle.
        p.scale(kSide / 100.0, kSide / 100.0);
        p.translate(50, 100);
        p.scale(1.1, 1.1);
        p.translate(-50, -100);
        Portrait(p, gender, age, variant, skin).paint();
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Returns true when the file already holds these bytes or the write accepted them all. A missing
// file fails the first open, skips the comparison and falls through to being created.
bool writeIfChanged(const QString &path, const QByteArray &bytes)
{
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
        return true;
    existing.close();
    // The result is not checked here because a directory that could not be made causes the open
    // below to fail, which the caller reports.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char **argv)
{
    // Painting shapes on a QImage needs no window system, so a core application is enough; drawing
    // text would require a QGuiApplication.
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: quokka-avatar-art OUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Paths in a resource list are resolved from the list's own directory, so the entries are
    // relative to OUT_DIR, where it is written. With the prefix "/" they load as
    // ":/assets/icons/avatar/...".
    QByteArray qrc = "<RCC>\n  <qresource prefix=\"/\">\n";
    for (BuiltinAvatarGender gender : kBuiltinAvatarGenders)
        for (BuiltinAvatarAge age : kBuiltinAvatarAges)
            for (int v = 0; v < builtinAvatarVariants().size(); ++v)
                for (BuiltinAvatarSkin skin : kBuiltinAvatarSkins) {
                    const QString relative =
                        QStringLiteral("assets/icons/avatar/") +
                        builtinAvatarRelativePath(age, gender, skin, builtinAvatarVariants()[v]);
                    // The path must differ for each combination, or a later portrait would
                    // overwrite an earlier one. The first failure ends the run with status 1 and
                    // leaves the resource list as it was; images already written stay.
                    if (!writeIfChanged(out.filePath(relative), paintAvatar(gender, age, v, skin))) {
                        std::fprintf(stderr, "cannot write %s\n", qPrintable(out.filePath(relative)));
                        return 1;
                    }
                    qrc += "    <file>" + relative.toUtf8() + "</file>\n";
                }
    qrc += "  </qresource>\n</RCC>\n";
    // The text depends on the loop order above, so reordering the lists changes this file, and
    // triggers a resource rebuild, even when every image is the same.
    if (!writeIfChanged(out.filePath(QStringLiteral("builtin_avatars.qrc")), qrc)) {
        std::fprintf(stderr, "cannot write the resource list\n");
        return 1;
    }
    return 0;
}
