# Each layer's library exposes its own headers only: its include root is a directory in the
# build tree holding one link, named after the layer, to the layer's folder. "net/WSocket.h"
# is then found by whatever links brindle_net (and so by the layers above it), while an include
# that goes up (platform including "net/...", say) is not found at all.
function(brindle_layer_root layer out)
  set(root ${PROJECT_BINARY_DIR}/layers/${layer})
  file(MAKE_DIRECTORY ${root})
  if(NOT IS_SYMLINK ${root}/${layer})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${root}/${layer} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()
