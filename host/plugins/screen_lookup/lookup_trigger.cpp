/*
 * Listens on an X connection for whatever starts a lookup or dismisses the panel, and turns it
 * into Qt signals. A shortcut is a key grab on the root window and arrives as core key events;
 * taps, Escape and clicks arrive as XInput raw events, selected only while needed. The socket
 * notifier wakes drainEvents, which passes events to handle and from there, for raw ones, to
 * handleRaw. Registering releases what was held first, so a grab and a tap key are not active
 * together.
 */
#include "host/plugins/screen_lookup/lookup_trigger.h"

#include "host/plugins/screen_lookup/lookup_keys.h"
#include "host/plugins/screen_lookup/xcb_connection.h"
#include "platform/usb_hid_usage.h"

#include <QSocketNotifier>
#include <QTimer>
#include <QtDebug>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace {

constexpr quint32 kEscapeKeycode = 9;
constexpr std::array<quint32, 5> kClickButtons{1, 2, 3, 8, 9};
// The X error for a key combination that another client has already grabbed.
constexpr quint8 kBadAccess = 10;

} // namespace

struct LookupTrigger::Private
{
    LookupTrigger *q = nullptr;
    XcbConnection x11;
    // Members are initialised in declaration order, so x11 must stay above the two values read
    // from it.
    xcb_connection_t *const connection = x11.get();
    const xcb_window_t root = x11.root();
    std::unique_ptr<QSocketNotifier> notifier;
    // 0 means no usable XInput: taps are refused and no raw events are selected, but a grabbed
    // shortcut still works.
    quint8 xinputOpcode = 0;

    quint32 grabbedKeycode = 0;
    // Only the masks the server granted, so that ungrab releases exactly those.
    QList<quint16> grabbedMasks;
    // Set by the first press and cleared by the real release, so holding the shortcut triggers
    // once.
    bool hotKeyDown = false;
    // An event read ahead while telling an auto-repeat from a release, handled next.
    XcbReply<xcb_generic_event_t> next;
    LookupKeys::TapDetector tap;
    bool panelVisible = false;
    // The event mask last sent to the server, kept to skip requests that change nothing.
    quint32 selectedRawEvents = 0;

    bool connected() const { return connection != nullptr; }

    void open()
    {
        if (!connection)
            return;
        // Raw input events need XInput 2.1 or later.
        const xcb_query_extension_reply_t *xinput = xcb_get_extension_data(connection, &xcb_input_id);
        if (xinput && xinput->present) {
            // XInput 2 wants the client to announce its version before other requests. The answer
            // 2.0 leaves the opcode at 0; 2.1 and later set it.
            const XcbReply<xcb_input_xi_query_version_reply_t> version(xcb_input_xi_query_version_reply(
                connection, xcb_input_xi_query_version(connection, 2, 2), nullptr));
            if (version && (version->major_version > 2 || version->minor_version >= 1))
                xinputOpcode = xinput->major_opcode;
        }
        // Created even without XInput, because the grabbed shortcut arrives as core events on the
        // same socket.
        notifier =
            std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, q, [this] { drainEvents(); });
    }

    // NumLock, Alt and Super sit on whichever modifier bits the keyboard's map gives them.
    LookupKeys::ModifierBits modifierBits() const
    {
        LookupKeys::ModifierBits bits;
        const XcbReply<xcb_get_modifier_mapping_reply_t> map(
            xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(connection);
        // Without the map or the symbol table the default bits are used.
        if (!map || !symbols) {
            xcb_key_symbols_free(symbols);
            return bits;
        }
        const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(map.get());
        const int perModifier = map->keycodes_per_modifier;
        // The map holds eight rows of perModifier keycodes, one row per modifier bit, and 0 marks
        // an empty slot. A key found in row 4 gives 1 << 4 = 0x0010, which is Mod2. A result of 0
        // means the key is on no modifier, and the caller then keeps the default bit.
        const auto bitOf = [&](xcb_keysym_t keysym) -> quint16 {
            for (int modifier = 0; modifier < 8; ++modifier)
                for (int k = 0; k < perModifier; ++k) {
                    const xcb_keycode_t code = codes[modifier * perModifier + k];
                    if (code != 0 && xcb_key_symbols_get_keysym(symbols, code, 0) == keysym)
                        return quint16(1u << modifier);
                }
            return 0;
        };
        if (const quint16 bit = bitOf(0xff7f /* Num_Lock */))
            bits.numLock = bit;
        if (const quint16 bit = bitOf(0xffe9 /* Alt_L */))
            bits.alt = bit;
        if (const quint16 bit = bitOf(0xffeb /* Super_L */))
            bits.meta = bit;
        xcb_key_symbols_free(symbols);
        return bits;
    }

    void ungrab()
    {
        // A grab is identified by its keycode and exact modifiers, so each lock variant is
        // released separately, before the keycode is cleared.
        for (const quint16 mask : std::as_const(grabbedMasks))
            xcb_ungrab_key(connection, xcb_keycode_t(grabbedKeycode), root, mask);
        grabbedMasks.clear();
        // X keycodes start at 8, so 0 matches no key event.
        grabbedKeycode = 0;
        hotKeyDown = false;
        // Without the flush the requests could wait in the output buffer and the key would stay
        // grabbed.
        if (connection)
            xcb_flush(connection);
    }

    QString grab(quint32 keycode, const QStringList &modifiers)
    {
        // Read again for each grab, so a keyboard map changed since the last registration is taken
        // into account.
        const LookupKeys::ModifierBits bits = modifierBits();
        const quint16 mask = LookupKeys::modifierMask(modifiers, bits);
        grabbedKeycode = keycode;
        QString status = QStringLiteral("ok");
        QList<xcb_void_cookie_t> cookies;
        const QList<quint16> masks = LookupKeys::lockVariants(mask, bits);
        // All requests go out before the first reply is awaited, which saves a wait per variant.
        // The async modes keep keyboard and pointer events flowing while the grab is active.
        for (const quint16 variant : masks)
            cookies.append(xcb_grab_key_checked(connection, 1, root, variant, xcb_keycode_t(keycode),
                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        for (qsizetype i = 0; i < cookies.size(); ++i) {
            const XcbReply<xcb_generic_error_t> error(xcb_request_check(connection, cookies.at(i)));
            // An error other than BadAccess outranks a conflict: BadAccess on one variant and
            // another error on the next give "restricted", in either order.
            if (!error)
                grabbedMasks.append(masks.at(i));
            else if (error->error_code == kBadAccess && status == u"ok")
                status = QStringLiteral("conflict");
            else if (error->error_code != kBadAccess)
                status = QStringLiteral("restricted");
        }
        // All or nothing: a shortcut that worked only with some lock states would seem to fail at
        // random.
        if (status != u"ok")
            ungrab();
        return status;
    }

    // Raw events are watched, never grabbed: other programs get every key and click as before.
    void updateRawEvents()
    {
        if (!xinputOpcode)
            return;
        quint32 wanted = 0;
        // Taps need raw keys at any time; the panel needs them for Escape. Clicks matter only to
        // the panel.
        if (tap.tapKey() != 0 || panelVisible)
            wanted |= XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
        if (panelVisible)
            wanted |= XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS;
        if (wanted == selectedRawEvents)
            return;
        // The request reads the mask words directly after the head, so the mask must follow it in
        // memory. The 1 is the number of 32-bit mask words.
        struct
        {
            xcb_input_event_mask_t head;
            quint32 mask;
        } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, wanted};
        // Replaces the earlier selection for these devices on this window; a mask of 0 stops the
        // events.
        xcb_input_xi_select_events(connection, root, 1, &selection.head);
        xcb_flush(connection);
        selectedRawEvents = wanted;
    }

    QPoint pointerPosition() const
    {
        // Waits for the server's reply. If that fails, the position is (0, 0).
        const XcbReply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr));
        return pointer ? QPoint(pointer->root_x, pointer->root_y) : QPoint();
    }

    void drainEvents()
    {
        if (!connection)
            return;
        // Reading the socket can queue several events at once, and the notifier does not fire for
        // those already queued, so the loop runs until none is left. The event read ahead goes
        // first to keep the order.
        for (;;) {
            XcbReply<xcb_generic_event_t> event =
                next ? std::move(next) : XcbReply<xcb_generic_event_t>(xcb_poll_for_event(connection));
            if (!event)
                return;
            handle(event.get());
        }
    }

    void handle(xcb_generic_event_t *event)
    {
        // The top bit only marks events sent by another client, so it is masked off.
        switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS: {
            const auto *press = reinterpret_cast<xcb_key_press_event_t *>(event);
            // Auto-repeat sends more presses (with releases between) while the key is held.
            if (press->detail != grabbedKeycode || hotKeyDown)
                return;
            hotKeyDown = true;
            Q_EMIT q->triggered();
            return;
        }
        case XCB_KEY_RELEASE: {
            const auto *release = reinterpret_cast<xcb_key_release_event_t *>(event);
            if (release->detail != grabbedKeycode)
                return;
            // Auto-repeat sends a release and a press with the same time: the key stays down.
            next.reset(xcb_poll_for_event(connection));
            const auto *press = reinterpret_cast<const xcb_key_press_event_t *>(next.get());
            // A press that does not match stays in next and is handled by drainEvents on its next
            // turn.
            if (press && (press->response_type & 0x7f) == XCB_KEY_PRESS && press->detail == release->detail &&
                press->time == release->time) {
                next.reset();
                return;
            }
            hotKeyDown = false;
            return;
        }
        case XCB_GE_GENERIC:
            handleRaw(reinterpret_cast<xcb_ge_generic_event_t *>(event));
            return;
        default:
            return;
        }
    }

    void handleRaw(xcb_ge_generic_event_t *event)
    {
        // Other extensions share this event type; the opcode tells XInput's apart.
        if (!xinputOpcode || event->extension != xinputOpcode)
            return;
        switch (event->event_type) {
        case XCB_INPUT_RAW_KEY_PRESS: {
            const auto *raw = reinterpret_cast<xcb_input_raw_key_press_event_t *>(event);
            if (raw->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT)
                return;
            // Every non-repeat key goes to the detector, since another key pressed during a tap
            // must cancel it.
            tap.keyPressed(raw->detail, raw->time);
            if (raw->detail == kEscapeKeycode && panelVisible)
                Q_EMIT q->escapePressed();
            return;
        }
        case XCB_INPUT_RAW_KEY_RELEASE: {
            const auto *raw = reinterpret_cast<xcb_input_raw_key_release_event_t *>(event);
            if (tap.keyReleased(raw->detail, raw->time))
                Q_EMIT q->triggered();
            return;
        }
        case XCB_INPUT_RAW_BUTTON_PRESS: {
            const auto *raw = reinterpret_cast<xcb_input_raw_button_press_event_t *>(event);
            // Checked again here because a click queued earlier may be read after the panel is
            // hidden.
            if (panelVisible &&
                std::find(kClickButtons.begin(), kClickButtons.end(), raw->detail) != kClickButtons.end())
                Q_EMIT q->buttonPressed(pointerPosition());
            return;
        }
        default:
            return;
        }
    }
};

LookupTrigger::LookupTrigger(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    // open uses q as the context of the notifier's connection, so it must be set first.
    d->q = this;
    d->open();
    if (!d->connected())
        qWarning() << "[screen lookup] No X display: the lookup shortcut is unavailable";
}

LookupTrigger::~LookupTrigger()
{
    if (!d->connected())
        return;
    d->ungrab();
    // The notifier goes while the connection still exists, so it does not watch a closed
    // descriptor.
    d->notifier.reset();
}

QString LookupTrigger::registerShortcut(const Shortcut &shortcut, bool active, bool recording)
{
    // Comes before every early return, so an inactive, recording or refused shortcut also ends the
    // previous one.
    unregisterShortcut();
    if (!active || recording)
        return QStringLiteral("ok");
    if (!d->connected())
        return QStringLiteral("restricted");
    // A tap key takes precedence: the usage and modifiers are then ignored.
    if (!shortcut.tapKey.isEmpty()) {
        const quint32 keycode = LookupKeys::tapKeycode(shortcut.tapKey);
        if (keycode == 0 || !d->xinputOpcode)
            return QStringLiteral("restricted");
        d->tap.setTapKey(keycode);
        d->updateRawEvents();
        return QStringLiteral("ok");
    }
    const auto keycode = LookupKeys::isShortcutUsage(shortcut.usbHidUsage)
                             ? UsbHid::x11KeycodeForUsage(quint32(shortcut.usbHidUsage))
                             : std::nullopt;
    if (!keycode)
        return QStringLiteral("restricted");
    const QString status = d->grab(*keycode, shortcut.modifiers);
    // Replies read above may have queued events the notifier will not announce.
    QTimer::singleShot(0, this, [this] { d->drainEvents(); });
    return status;
}

void LookupTrigger::unregisterShortcut()
{
    if (!d->connected())
        return;
    d->ungrab();
    // Cleared before updateRawEvents, which derives its mask from the tap key. Raw keys stay
    // selected if the panel is visible.
    d->tap.setTapKey(0);
    d->updateRawEvents();
}

void LookupTrigger::setPanelVisible(bool visible)
{
    d->panelVisible = visible;
    if (d->connected())
        d->updateRawEvents();
}
