# Common settings for every target of ours: strict warnings and precompiled Qt headers.

set(NORVAK_PCH_HEADERS
  <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QList> <QtCore/QHash>
  <QtCore/QJsonObject> <QtCore/QJsonArray> <QtCore/QJsonDocument> <QtCore/QJsonValue>
  <QtCore/QUrl> <QtCore/QUrlQuery> <QtCore/QDateTime> <QtCore/QTimer> <QtCore/QPointer>
  <QtNetwork/QNetworkAccessManager> <QtNetwork/QNetworkReply> <QtNetwork/QNetworkRequest>
  <functional> <memory> <optional> <string> <vector> <map>)

option(NORVAK_WERROR "Treat warnings as errors in our code (CI and the default build)" ON)
# A precompiled header records the absolute paths of its build folder, so no object built with it
# can be reused by ccache in a clone in another folder (CI builds a fresh clone). With ccache the
# cache beats the precompiled header; without it, the header is used.
if(CCACHE_PROGRAM)
  set(NORVAK_PCH_DEFAULT OFF)
else()
  set(NORVAK_PCH_DEFAULT ON)
endif()
option(NORVAK_PCH "Precompile the Qt headers" ${NORVAK_PCH_DEFAULT})

# norvak_strict(target [NO_PCH]): warnings as errors for our own code, Qt headers precompiled.
function(norvak_strict target)
  cmake_parse_arguments(ARG "NO_PCH" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(NORVAK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_link_libraries(${target} PRIVATE Qt6::Core Qt6::Network)
  if(NORVAK_PCH AND NOT ARG_NO_PCH)
    target_precompile_headers(${target} PRIVATE ${NORVAK_PCH_HEADERS})
  endif()
endfunction()
