#pragma once
// The preview window's commands.

// Tears the preview window down when it exists (at the host's end of
// activity).
void shutdown_preview_dialog();

// Asks an open preview window to render the current frame again (always
// when `force`), after a change of the colours or the shading.
void restart_preview_dialog(bool force);
