#pragma once

// The OpenGL 3.3 core profile as the view families call it: the GLVND library exports every
// entry point, so the prototypes are declared directly; and the set-up they share. Only sources
// include this header.
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>

#include <string>

// Binds the rectangle texture for drawing texel for texel: rows unpacked byte by byte, clamped to
// the border, the nearest texel when magnified and minified. The texture stays bound.
inline void ZqBindNearestRectangleTexture(GLuint texture) {
  glBindTexture(GL_TEXTURE_RECTANGLE, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
}

// The name of a glGetError code, or its number.
inline std::string ZqGlErrorName(GLenum error) {
  switch (error) {
    case GL_INVALID_ENUM:
      return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
      return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
      return "GL_INVALID_OPERATION";
    case GL_OUT_OF_MEMORY:
      return "GL_OUT_OF_MEMORY";
    default:
      return std::to_string(error);
  }
}
