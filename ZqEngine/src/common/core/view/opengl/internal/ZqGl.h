#pragma once

// The OpenGL 3.3 core profile as the view families call it: the GLVND library exports every
// entry point, so the prototypes are declared directly. Only sources include this header.
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>
