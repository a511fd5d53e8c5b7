# The engine's layers, lowest first: a name, its folders under src/, and the layers it uses directly
# (each also reaches what those use). Layers point down only: features use the kernel and, where written
# here, each other (imap and kelvo take auth's resolved credentials; the IMAP room is three: imap the wire,
# changes the journal's player on it, sync the sign-ins and passes, which ask the player to play and queue
# the Sent copies that outbox files through imap); only the shell and the tools stand above the engine's top.
# cmake/engine.cmake builds one library per row; cmake/check-layers.cmake checks every include against it.
set(ZX_LAYERS)
macro(zx_layer name dirs uses)
  list(APPEND ZX_LAYERS ${name})
  set(ZX_LAYER_${name}_DIRS ${dirs})
  set(ZX_LAYER_${name}_USES ${uses})
endmacro()

zx_layer(core     "core"          "")
zx_layer(records  "mail/records"  "core")
zx_layer(content  "mail/content"  "records")
zx_layer(store    "mail/store"    "content")
zx_layer(kernel   "mail/state"    "store")
zx_layer(auth     "mail/auth"     "kernel")
zx_layer(imap     "mail/imap"     "auth")
zx_layer(changes  "mail/changes"  "imap")
zx_layer(outbox   "mail/outbox"   "imap")
zx_layer(sync     "mail/sync"     "changes;outbox")
zx_layer(kelvo    "mail/kelvo"    "auth")
zx_layer(commands "mail/commands" "sync;kelvo")
zx_layer(engine   "mail/engine"   "commands")

# The layers `layer` reaches, itself included, into `out`.
function(zx_layer_reach layer out)
  set(reach ${layer})
  foreach(used IN LISTS ZX_LAYER_${layer}_USES)
    zx_layer_reach(${used} below)
    list(APPEND reach ${below})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set(${out} ${reach} PARENT_SCOPE)
endfunction()
