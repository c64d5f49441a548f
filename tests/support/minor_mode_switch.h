// Minor mode as the minor-mode page switches it: through the registered service and its PIN.
#pragma once

class MinorModeService;
namespace qk {
class KeyValueStore;
}

// The registered service; one over store (none: a store of the helper's own) is registered when
// there is none.
MinorModeService *ensureMinorModeService(qk::KeyValueStore *store = nullptr);
// Switches minor mode on or off with the helper's PIN; true when the service took it.
bool switchMinorMode(bool on);
