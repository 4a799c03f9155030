#pragma once
// The preview window's commands, and what the container and the plug-in
// shell ask of the window.

class CameraObject;

// Tears the preview window down when it exists (at the host's end of
// activity): its render thread ends.
void shutdown_preview_dialog();

// Hands the camera of a view that draws the container to the preview
// window (when it exists); a changed camera renders again.
void update_preview_camera(CameraObject* camera);
