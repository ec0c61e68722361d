# The layers of the code, bottom up: one table read by the configure step (which refuses a library
# that links one of an equal or higher layer) and by the `layers` test (which refuses an #include
# that runs up or sideways). A layer is its name, then the folders (or single files) that are its
# code; a file belongs to the deepest folder listed. Code may use its own layer and the layers
# below it, with two narrower rules:
# - the store kernel sees only the shared library, the data layer and the host port, so that it
#   knows no subsystem;
# - the host and its configuration see none of the application but the shared library; only the
#   program itself (its entry point and window) puts the two together.
set(KESTRO_LAYER_TABLE
  "base|base"
  "data|app/data"
  "port|app/port"
  "fiscal|app/fiscal"
  "books|app/books"
  "documents|app/documents"
  # The domain subsystems, each above those it builds on.
  "stock|app/stock"
  "sales|app/sales"
  "payroll|app/payroll"
  "contracting|app/contracting"
  "plant|app/plant"
  # Phones take in site notes through the yard's own writes.
  "phones|app/phones"
  "restaurant|app/restaurant"
  "relay|app/relay"
  "kernel|app/state"
  # Each subsystem's actions and screens, in the same order as the subsystems.
  "fiscal_ui|app/fiscal/ui"
  "books_ui|app/books/ui"
  "stock_ui|app/stock/ui"
  "sales_ui|app/sales/ui"
  "payroll_ui|app/payroll/ui"
  "contracting_ui|app/contracting/ui"
  "plant_ui|app/plant/ui"
  "restaurant_ui|app/restaurant/ui"
  "relay_ui|app/relay/ui"
  "phones_ui|app/phones/ui"
  "shell|app/shell"
  "desk|app/desk"
  "modules|app/modules"
  "config|config"
  "host_net|host/core host/http host/mail host/desk host/platform/secrets"
  "host_relay|host/relay"
  "host|host host/platform host/printing host/phone_link"
  "program|host/gtk host/main.cpp host/run_host.cpp"
  # The shops' relay, a program of its own: the shared library and the host's HTTP and TLS pieces
  # only, and nothing includes it.
  "relay_service|relay")

# The layers that see only some of those below them.
set(KESTRO_LAYER_ONLY_kernel base data port)
set(KESTRO_LAYER_ONLY_relay_service base host_net)
set(KESTRO_APP_LAYERS data port fiscal books documents stock sales payroll contracting plant phones restaurant relay kernel
    fiscal_ui books_ui stock_ui sales_ui payroll_ui contracting_ui plant_ui restaurant_ui relay_ui phones_ui shell desk modules)
set(KESTRO_HOST_LAYERS config host_net host_relay host relay_service)

# KESTRO_LAYER_NAMES: the names in order; KESTRO_LAYER_FOLDERS_<name>: its folders.
set(KESTRO_LAYER_NAMES)
foreach(row IN LISTS KESTRO_LAYER_TABLE)
  string(REPLACE "|" ";" parts "${row}")
  list(GET parts 0 name)
  list(GET parts 1 folders)
  string(REPLACE " " ";" folders "${folders}")
  list(APPEND KESTRO_LAYER_NAMES ${name})
  set(KESTRO_LAYER_FOLDERS_${name} ${folders})
endforeach()

# The rank of a layer (its place in the table); -1 for no layer.
function(kestro_layer_rank out name)
  list(FIND KESTRO_LAYER_NAMES "${name}" rank)
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

# Whether code of layer `from` may use layer `to`: "" when it may, else why not.
function(kestro_layer_refusal out from to)
  set(why "")
  kestro_layer_rank(a "${from}")
  kestro_layer_rank(b "${to}")
  list(FIND KESTRO_HOST_LAYERS "${from}" fromHost)
  list(FIND KESTRO_APP_LAYERS "${to}" toApp)
  if(NOT from STREQUAL to)
    if(b GREATER a)
      set(why "${from} may not use ${to}, a layer above it")
    elseif(DEFINED KESTRO_LAYER_ONLY_${from})
      list(FIND KESTRO_LAYER_ONLY_${from} "${to}" allowed)
      if(allowed EQUAL -1)
        list(JOIN KESTRO_LAYER_ONLY_${from} ", " only)
        set(why "${from} may use only ${only}")
      endif()
    elseif(NOT fromHost EQUAL -1 AND NOT toApp EQUAL -1)
      set(why "the host (${from}) uses none of the application (${to})")
    endif()
  endif()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

# The layer of a path relative to the source folder: the layer of its deepest listed folder (or
# the file itself when listed); "" for a path no layer holds.
function(kestro_layer_of out path)
  set(best "")
  set(bestLength -1)
  foreach(name IN LISTS KESTRO_LAYER_NAMES)
    foreach(folder IN LISTS KESTRO_LAYER_FOLDERS_${name})
      string(LENGTH "${folder}" length)
      if(path STREQUAL folder)
        set(match TRUE)
      else()
        string(FIND "${path}" "${folder}/" at)
        if(at EQUAL 0)
          # Only a file directly in the folder or in a folder below it that no row lists.
          set(match TRUE)
        else()
          set(match FALSE)
        endif()
      endif()
      if(match AND length GREATER bestLength)
        set(best "${name}")
        set(bestLength ${length})
      endif()
    endforeach()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# Declares the layer a library belongs to.
function(kestro_layer target layer)
  kestro_layer_rank(rank "${layer}")
  if(rank EQUAL -1)
    message(FATAL_ERROR "${target} is given the layer ${layer}, which the layer table does not have.")
  endif()
  set_property(TARGET ${target} PROPERTY KESTRO_LAYER ${layer})
  set_property(GLOBAL APPEND PROPERTY KESTRO_LAYERED_TARGETS ${target})
endfunction()

# Once every library is declared: each library with a layer links only libraries of layers it may
# use, and none of its own layer but itself. A link that breaks this stops the configure step.
function(kestro_check_layer_links)
  get_property(targets GLOBAL PROPERTY KESTRO_LAYERED_TARGETS)
  set(faults)
  foreach(target IN LISTS targets)
    get_target_property(layer ${target} KESTRO_LAYER)
    set(deps)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(listed ${target} ${property})
      if(listed)
        list(APPEND deps ${listed})
      endif()
    endforeach()
    foreach(dep IN LISTS deps)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
      if(NOT TARGET ${dep} OR dep STREQUAL target)
        continue()
      endif()
      get_target_property(depLayer ${dep} KESTRO_LAYER)
      if(NOT depLayer)
        continue()
      endif()
      if(depLayer STREQUAL layer)
        list(APPEND faults "${target} links ${dep}, a library of its own layer (${layer})")
        continue()
      endif()
      kestro_layer_refusal(why "${layer}" "${depLayer}")
      if(NOT why STREQUAL "")
        list(APPEND faults "${target} links ${dep}: ${why}")
      endif()
    endforeach()
  endforeach()
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "The libraries break the layers:\n  ${text}")
  endif()
endfunction()
