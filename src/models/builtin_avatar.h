// The built-in avatars: two genders, six ages and five variants, each drawn in three skin tones.
// Every image ships inside the application (its asset path) and is published under the same name on
// the content network, whose address is what a profile stores once a built-in avatar is chosen.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <array>

enum class BuiltinAvatarGender
{
    female,
    male
};

enum class BuiltinAvatarAge
{
    baby,
    primary,
    teen,
    college,
    middleAged,
    elderly
};

enum class BuiltinAvatarSkin
{
    light,
    warm,
    dark
};

inline constexpr std::array<BuiltinAvatarGender, 2> kBuiltinAvatarGenders{BuiltinAvatarGender::female,
                                                                          BuiltinAvatarGender::male};
inline constexpr std::array<BuiltinAvatarAge, 6> kBuiltinAvatarAges{
    BuiltinAvatarAge::baby,    BuiltinAvatarAge::primary,    BuiltinAvatarAge::teen,
    BuiltinAvatarAge::college, BuiltinAvatarAge::middleAged, BuiltinAvatarAge::elderly};
inline constexpr std::array<BuiltinAvatarSkin, 3> kBuiltinAvatarSkins{
    BuiltinAvatarSkin::light, BuiltinAvatarSkin::warm, BuiltinAvatarSkin::dark};

// The text forms used in file names.
QString builtinAvatarText(BuiltinAvatarGender gender);
QString builtinAvatarText(BuiltinAvatarAge age);
QString builtinAvatarText(BuiltinAvatarSkin skin);
// "v1" … "v5".
const QStringList &builtinAvatarVariants();

// variant/gender_skin_age.png, e.g. "v3/female_warm_middle_aged.png".
QString builtinAvatarRelativePath(BuiltinAvatarAge age, BuiltinAvatarGender gender, BuiltinAvatarSkin skin,
                                  const QString &variant);
// Where the application's own copy lives: ":/assets/icons/avatar/" + the relative path.
QString builtinAvatarAssetPath(BuiltinAvatarAge age, BuiltinAvatarGender gender, BuiltinAvatarSkin skin,
                               const QString &variant);
// The published copy: base + "/storage/avatar/" + the relative path (trailing slashes of base dropped).
QString builtinAvatarCdnUrl(const QString &cdnBase, BuiltinAvatarAge age, BuiltinAvatarGender gender,
                            BuiltinAvatarSkin skin, const QString &variant);

// One avatar of the catalogue, whatever its skin (chosen apart from it).
class BuiltinAvatarItem
{
public:
    BuiltinAvatarItem(BuiltinAvatarGender gender, BuiltinAvatarAge age, QString variant)
        : m_gender(gender)
        , m_age(age)
        , m_variant(std::move(variant))
    {}

    BuiltinAvatarGender gender() const { return m_gender; }
    BuiltinAvatarAge age() const { return m_age; }
    const QString &variant() const { return m_variant; }

    QString assetPathForSkin(BuiltinAvatarSkin skin) const;
    // The published address under the configured content network.
    QString cdnUrlForSkin(BuiltinAvatarSkin skin) const;
    QString thumbnailAssetPath() const { return assetPathForSkin(BuiltinAvatarSkin::light); }

    bool operator==(const BuiltinAvatarItem &other) const = default;

    // The items of one gender: the six age rows in order, five variants each.
    static QList<BuiltinAvatarItem> ofGender(BuiltinAvatarGender gender);

private:
    BuiltinAvatarGender m_gender;
    BuiltinAvatarAge m_age;
    QString m_variant;
};
