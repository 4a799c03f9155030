#pragma once
// Finding a document's fluid container: the one a command works on, its
// copy in a clone of its document for a batch run, and whether its cache
// holds a resume state.
#include "c4d.h"

class C4DFluidContainer;

// The container of the document's active object when that is a fluid
// container, else the last one met in the walk of the document's objects
// (a stack: the top-level objects pushed in order, each popped object's
// children pushed in order); null when there is none.
C4DFluidContainer* get_fluid_container(BaseDocument* doc);

// The container's copy in a fresh clone of its document, found by a random
// stamp that the clone carries; the caller owns the clone (the copy's
// document). Null, after a log line, when the clone or the copy is
// missing.
C4DFluidContainer* clone_container_document(C4DFluidContainer* container);

// True when the cache of the active document's container holds the resume
// state "LastSimState.bcf".
bool has_last_sim_state();
