/*
 * Builds the names under which avatar images are found and lists the catalogue of one gender. The
 * text functions turn each enum value into a part of the file name, the relative path joins those
 * parts, and the resource path and the published address only put a prefix before it. A change to
 * the relative path therefore moves both copies at once.
 */
#include "models/builtin_avatar.h"

QString builtinAvatarText(BuiltinAvatarGender gender)
{
    return gender == BuiltinAvatarGender::female ? QStringLiteral("female") : QStringLiteral("male");
}

QString builtinAvatarText(BuiltinAvatarAge age)
{
    // There is no default label, so a compiler can warn when a new age has no text; a value
    // outside the enum gives an empty string.
    switch (age) {
    case BuiltinAvatarAge::baby:
        return QStringLiteral("baby");
    case BuiltinAvatarAge::primary:
        return QStringLiteral("primary");
    case BuiltinAvatarAge::teen:
        return QStringLiteral("teen");
    case BuiltinAvatarAge::college:
        return QStringLiteral("college");
    case BuiltinAvatarAge::middleAged:
        return QStringLiteral("middle_aged");
    case BuiltinAvatarAge::elderly:
        return QStringLiteral("elderly");
    }
    return {};
}

QString builtinAvatarText(BuiltinAvatarSkin skin)
{
    switch (skin) {
    case BuiltinAvatarSkin::light:
        return QStringLiteral("light");
    case BuiltinAvatarSkin::warm:
        return QStringLiteral("warm");
    case BuiltinAvatarSkin::dark:
        return QStringLiteral("dark");
    }
    return {};
}

const QStringList &builtinAvatarVariants()
{
    // Built on the first call and kept, so the returned reference stays valid for callers.
    static const QStringList variants{QStringLiteral("v1"), QStringLiteral("v2"), QStringLiteral("v3"),
                                      QStringLiteral("v4"), QStringLiteral("v5")};
    return variants;
}

QString builtinAvatarRelativePath(BuiltinAvatarAge age, BuiltinAvatarGender gender, BuiltinAvatarSkin skin,
                                  const QString &variant)
{
    return variant + u'/' + builtinAvatarText(gender) + u'_' + builtinAvatarText(skin) + u'_' +
           builtinAvatarText(age) + QStringLiteral(".png");
}

QString builtinAvatarAssetPath(BuiltinAvatarAge age, BuiltinAvatarGender gender, BuiltinAvatarSkin skin,
                               const QString &variant)
{
    return QStringLiteral(":/assets/icons/avatar/") + builtinAvatarRelativePath(age, gender, skin, variant);
}

QString builtinAvatarCdnUrl(const QString &cdnBase, BuiltinAvatarAge age, BuiltinAvatarGender gender,
                            BuiltinAvatarSkin skin, const QString &variant)
{
    QString base = cdnBase;
    // A base ending in "//" loses both slashes, so the join has exactly one; an empty base skips
    // the loop.
    while (base.endsWith(u'/'))
        base.chop(1);
    return base + QStringLiteral("/storage/avatar/") + builtinAvatarRelativePath(age, gender, skin, variant);
}

QString BuiltinAvatarItem::assetPathForSkin(BuiltinAvatarSkin skin) const
{
    return builtinAvatarAssetPath(m_age, m_gender, skin, m_variant);
}

QList<BuiltinAvatarItem> BuiltinAvatarItem::ofGender(BuiltinAvatarGender gender)
{
    QList<BuiltinAvatarItem> items;
    // Age is the outer loop: items 0 to 4 are baby v1 to v5, 5 to 9 are primary, 30 in all.
    for (BuiltinAvatarAge age : kBuiltinAvatarAges)
        for (const QString &variant : builtinAvatarVariants())
            items.append(BuiltinAvatarItem(gender, age, variant));
    return items;
}
