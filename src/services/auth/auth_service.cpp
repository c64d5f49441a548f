/*
 * Normalises typed phone numbers to "+" and digits, checks them against a per-country pattern and
 * masks them for display or logs. Formatting is the base step: validation formats first and tests
 * the national part, masking validates before it cuts, and the log form masks or falls back to a
 * digit count. The instance methods normalise or trim their arguments, then return the gateway's
 * future unchanged.
 */
#include "services/auth/auth_service.h"

#include <QRegularExpression>

namespace {

// The patterns cover the national part alone, without the country code. Another code gives an
// empty string, which makes validation fail.
QString patternFor(const QString &countryCode)
{
    if (countryCode == u"+86")
        return QStringLiteral("^1[3-9]\\d{9}$");
    if (countryCode == u"+81")
        return QStringLiteral("^[789]0\\d{8}$");
    return {};
}

bool matches(const QString &pattern, const QString &digits)
{
    // An empty expression would match any text, so it has to be ruled out first.
    return !pattern.isEmpty() && QRegularExpression(pattern).match(digits).hasMatch();
}

QString digitsOnly(const QString &text)
{
    QString out;
    // The explicit range keeps ASCII digits; QChar::isDigit would also let through digits of other
    // scripts.
    for (QChar c : text)
        if (c >= u'0' && c <= u'9')
            out += c;
    return out;
}

} // namespace

QString AuthService::formatPhoneNumber(const QString &input, const QString &countryCode)
{
    const QString trimmed = input.trimmed();
    if (trimmed.isEmpty())
        return {};
    QString digits = digitsOnly(trimmed);
    if (digits.isEmpty())
        return {};
    // A typed "+" wins over countryCode: "+81 90-1234-5678" gives "+819012345678" even when "+86"
    // is passed.
    if (trimmed.startsWith(u'+'))
        return u'+' + digits;
    const QString codeDigits = countryCode.mid(1);
    // Handles a country code typed without "+": for "+86", "8613812345678" leaves 13812345678,
    // which fits the pattern.
    if (digits.startsWith(codeDigits) && matches(patternFor(countryCode), digits.mid(codeDigits.size())))
        return u'+' + digits;
    // The domestic leading zero is dropped: "09012345678" becomes "+819012345678".
    if (countryCode == u"+81" && digits.startsWith(u'0'))
        digits.remove(0, 1);
    return countryCode + digits;
}

bool AuthService::isValidPhoneNumber(const QString &input, const QString &countryCode)
{
    const QString pattern = patternFor(countryCode);
    if (pattern.isEmpty())
        return false;
    const QString formatted = formatPhoneNumber(input, countryCode);
    // The prefix test rejects numbers typed with another country's code, which formatting keeps as
    // they are.
    return formatted.startsWith(countryCode) && matches(pattern, formatted.mid(countryCode.size()));
}

QString AuthService::maskPhoneNumber(const QString &input, const QString &countryCode)
{
    if (!isValidPhoneNumber(input, countryCode))
        return input;
    const QString formatted = formatPhoneNumber(input, countryCode);
    const QString national = formatted.mid(countryCode.size());
    if (national.size() < 7)
        return formatted;
    // For example, 13812345678 becomes "138 **** 5678".
    return national.left(3) + QStringLiteral(" **** ") + national.right(4);
}

QString AuthService::logPhone(const QString &input, const QString &countryCode)
{
    if (isValidPhoneNumber(input, countryCode))
        return maskPhoneNumber(input, countryCode);
    return QStringLiteral("invalid (%1 digits)").arg(digitsOnly(input).size());
}

qk::Future<void> AuthService::sendOtp(const QString &captchaToken, const QString &phone)
{
    return m_gateway.sendOtp(captchaToken, formatPhoneNumber(phone, kChina));
}

qk::Future<AuthSessionPtr> AuthService::verifyOtp(const QString &phone, const QString &code)
{
    return m_gateway.verifyOtp(formatPhoneNumber(phone, kChina), code.trimmed());
}

qk::Future<AuthSessionPtr> AuthService::signInWithPassword(const QString &captchaToken,
                                                           const QString &password, const QString &phone)
{
    return m_gateway.signInWithPassword(captchaToken, password, formatPhoneNumber(phone, kChina));
}

qk::Future<AuthSessionPtr> AuthService::updateNickname(const QString &nickname)
{
    return m_gateway.updateNickname(nickname.trimmed());
}

qk::Future<AuthSessionPtr> AuthService::updateAvatarUrl(const QString &avatarUrl)
{
    return m_gateway.updateAvatarUrl(avatarUrl.trimmed());
}
