#pragma once
// The cache frame that belongs to a document time.
#include "c4d.h"

// The cache frame that belongs to a document time, by a fluid container's
// time-mapping parameters: 1250 the start mode (1251 the preview start, 1252
// the document start, 1253 the time 1117, other values time zero), 1359
// the cached frames per document frame and 1279 a frame offset.
int cache_frame_for_time(const BaseTime& preview_start, const BaseTime& document_start, const BaseTime& current,
                         const BaseContainer& container_data, float fps);
