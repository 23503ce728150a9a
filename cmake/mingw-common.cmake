# What both MinGW-w64 toolchains share; _corvexia_triplet names the target.
set(CMAKE_C_COMPILER ${_corvexia_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_corvexia_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_corvexia_triplet}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_corvexia_triplet})
# A Qt for Windows given in CMAKE_PREFIX_PATH is searched as it is, not under the root.
if(CMAKE_PREFIX_PATH)
  list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
