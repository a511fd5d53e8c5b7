# The cloud service of the document-sorting product in this build: its host name (the fixed origin is
# "https://" + host) and the DNS zone of its customers' own hosts. Empty by default: a build without a
# host answers every cloud hand-off as unavailable instead of reaching a made-up host.
set(ZX_KELVO_CLOUD_HOST "" CACHE STRING "Host name of the Kelvo Cloud service (no scheme, no port)")
set(ZX_KELVO_TENANT_ZONE "" CACHE STRING "DNS zone under which Kelvo Cloud gives each customer a host")
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/mail/kelvo/kelvo_cloud_origin.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "ZX_KELVO_CLOUD_HOST=\"${ZX_KELVO_CLOUD_HOST}\""
  "ZX_KELVO_TENANT_ZONE=\"${ZX_KELVO_TENANT_ZONE}\"")
