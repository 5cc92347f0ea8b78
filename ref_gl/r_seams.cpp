// Stand-ins for the renderer parts that R_Init, R_BeginFrame and R_Shutdown
// start, frame and stop, and that the landed parts read, grouped by owner:
// delete each group when its owner lands.

#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"

