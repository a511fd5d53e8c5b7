# The OAuth2 client registrations of this build (empty: the providers count as not configured unless
# the ZERBANIX_MAIL_* environment variables give them at run time).
set(ZX_GOOGLE_CLIENT_ID "" CACHE STRING "OAuth2 client id registered with Google")
set(ZX_MICROSOFT_CLIENT_ID "" CACHE STRING "OAuth2 client id registered with the Microsoft identity platform")
set(ZX_GOOGLE_CLIENT_SECRET "" CACHE STRING "OAuth2 client secret of the Google registration")
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/mail/auth/oauth_client.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "ZX_GOOGLE_CLIENT_ID=\"${ZX_GOOGLE_CLIENT_ID}\""
  "ZX_MICROSOFT_CLIENT_ID=\"${ZX_MICROSOFT_CLIENT_ID}\""
  "ZX_GOOGLE_CLIENT_SECRET=\"${ZX_GOOGLE_CLIENT_SECRET}\"")
