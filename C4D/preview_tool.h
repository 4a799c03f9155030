#pragma once
// The preview window's commands.

// Tears the preview window down when it exists (at the host's end of
// activity).
void shutdown_preview_dialog();
