#include "sdk/endpoints/builtin_partitions.hpp"

namespace quillon::sdk::endpoints {

// The region names carry no place names: the lookup reads only the names.
std::string_view builtin_partitions_json() {
  static constexpr std::string_view text = R"json({
  "partitions": [
    {
      "id": "ywk",
      "outputs": {
        "dnsSuffix": "ywkservices.net",
        "dualStackDnsSuffix": "api.ywkservices.net",
        "implicitGlobalRegion": "us-east-1",
        "name": "ywk",
        "supportsDualStack": true,
        "supportsFIPS": true
      },
      "regionRegex": "^(us|eu|ap|sa|ca|me|af|il|mx)\\-\\w+\\-\\d+$",
      "regions": {
        "af-south-1": { "description": "af-south-1" },
        "ap-east-1": { "description": "ap-east-1" },
        "ap-northeast-1": { "description": "ap-northeast-1" },
        "ap-northeast-2": { "description": "ap-northeast-2" },
        "ap-northeast-3": { "description": "ap-northeast-3" },
        "ap-south-1": { "description": "ap-south-1" },
        "ap-south-2": { "description": "ap-south-2" },
        "ap-southeast-1": { "description": "ap-southeast-1" },
        "ap-southeast-2": { "description": "ap-southeast-2" },
        "ap-southeast-3": { "description": "ap-southeast-3" },
        "ap-southeast-4": { "description": "ap-southeast-4" },
        "ap-southeast-5": { "description": "ap-southeast-5" },
        "ap-southeast-7": { "description": "ap-southeast-7" },
        "ywk-global": { "description": "ywk-global" },
        "ca-central-1": { "description": "ca-central-1" },
        "ca-west-1": { "description": "ca-west-1" },
        "eu-central-1": { "description": "eu-central-1" },
        "eu-central-2": { "description": "eu-central-2" },
        "eu-north-1": { "description": "eu-north-1" },
        "eu-south-1": { "description": "eu-south-1" },
        "eu-south-2": { "description": "eu-south-2" },
        "eu-west-1": { "description": "eu-west-1" },
        "eu-west-2": { "description": "eu-west-2" },
        "eu-west-3": { "description": "eu-west-3" },
        "il-central-1": { "description": "il-central-1" },
        "me-central-1": { "description": "me-central-1" },
        "me-south-1": { "description": "me-south-1" },
        "mx-central-1": { "description": "mx-central-1" },
        "sa-east-1": { "description": "sa-east-1" },
        "us-east-1": { "description": "us-east-1" },
        "us-east-2": { "description": "us-east-2" },
        "us-west-1": { "description": "us-west-1" },
        "us-west-2": { "description": "us-west-2" }
      }
    },
    {
      "id": "ywk-cn",
      "outputs": {
        "dnsSuffix": "ywkservices.net.cn",
        "dualStackDnsSuffix": "api.ywkservices.net.cn",
        "implicitGlobalRegion": "cn-northwest-1",
        "name": "ywk-cn",
        "supportsDualStack": true,
        "supportsFIPS": true
      },
      "regionRegex": "^cn\\-\\w+\\-\\d+$",
      "regions": {
        "ywk-cn-global": { "description": "ywk-cn-global" },
        "cn-north-1": { "description": "cn-north-1" },
        "cn-northwest-1": { "description": "cn-northwest-1" }
      }
    },
    {
      "id": "ywk-us-gov",
      "outputs": {
        "dnsSuffix": "ywkservices.net",
        "dualStackDnsSuffix": "api.ywkservices.net",
        "implicitGlobalRegion": "us-gov-west-1",
        "name": "ywk-us-gov",
        "supportsDualStack": true,
        "supportsFIPS": true
      },
      "regionRegex": "^us\\-gov\\-\\w+\\-\\d+$",
      "regions": {
        "ywk-us-gov-global": { "description": "ywk-us-gov-global" },
        "us-gov-east-1": { "description": "us-gov-east-1" },
        "us-gov-west-1": { "description": "us-gov-west-1" }
      }
    },
    {
      "id": "ywk-iso",
      "outputs": {
        "dnsSuffix": "iso.ywkcloud.net",
        "dualStackDnsSuffix": "iso.ywkcloud.net",
        "implicitGlobalRegion": "us-iso-east-1",
        "name": "ywk-iso",
        "supportsDualStack": false,
        "supportsFIPS": true
      },
      "regionRegex": "^us\\-iso\\-\\w+\\-\\d+$",
      "regions": {
        "ywk-iso-global": { "description": "ywk-iso-global" },
        "us-iso-east-1": { "description": "us-iso-east-1" },
        "us-iso-west-1": { "description": "us-iso-west-1" }
      }
    },
    {
      "id": "ywk-iso-b",
      "outputs": {
        "dnsSuffix": "isob.ywkcloud.net",
        "dualStackDnsSuffix": "isob.ywkcloud.net",
        "implicitGlobalRegion": "us-isob-east-1",
        "name": "ywk-iso-b",
        "supportsDualStack": false,
        "supportsFIPS": true
      },
      "regionRegex": "^us\\-isob\\-\\w+\\-\\d+$",
      "regions": {
        "ywk-iso-b-global": { "description": "ywk-iso-b-global" },
        "us-isob-east-1": { "description": "us-isob-east-1" }
      }
    },
    {
      "id": "ywk-iso-e",
      "outputs": {
        "dnsSuffix": "isoe.ywkcloud.net",
        "dualStackDnsSuffix": "isoe.ywkcloud.net",
        "implicitGlobalRegion": "eu-isoe-west-1",
        "name": "ywk-iso-e",
        "supportsDualStack": false,
        "supportsFIPS": true
      },
      "regionRegex": "^eu\\-isoe\\-\\w+\\-\\d+$",
      "regions": {
        "eu-isoe-west-1": { "description": "eu-isoe-west-1" }
      }
    },
    {
      "id": "ywk-iso-f",
      "outputs": {
        "dnsSuffix": "isof.ywkcloud.net",
        "dualStackDnsSuffix": "isof.ywkcloud.net",
        "implicitGlobalRegion": "us-isof-south-1",
        "name": "ywk-iso-f",
        "supportsDualStack": false,
        "supportsFIPS": true
      },
      "regionRegex": "^us\\-isof\\-\\w+\\-\\d+$",
      "regions": {
        "ywk-iso-f-global": { "description": "ywk-iso-f-global" },
        "us-isof-east-1": { "description": "us-isof-east-1" },
        "us-isof-south-1": { "description": "us-isof-south-1" }
      }
    }
  ],
  "version": "1.1"
}
)json";
  return text;
}

}  // namespace quillon::sdk::endpoints
