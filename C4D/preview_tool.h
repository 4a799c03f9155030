#pragma once
// The preview window's commands, and what the container and the plug-in
// shell ask of the window.

class CameraObject;

// Tears the preview window down when it exists (at the host's end of
// activity): its render thread ends.
void shutdown_preview_dialog();

// Asks an open preview window to render the current frame again (always
// when `force`), after a change of the colours or the shading.
void restart_preview_dialog(bool force);

// Hands the camera of a view that draws the container to the preview
// window (when it exists); a changed camera renders again.
void update_preview_camera(CameraObject* camera);
