#include "dns/UpdateDomainRecord.h"


namespace ddns::dns {

using fields::field;

const fields::Schema& UpdateDomainRecordArgs::schema() {
  static const fields::Schema s{"UpdateDomainRecordArgs",
                                {field<&UpdateDomainRecordArgs::RecordId>("RecordId"),
                                 field<&UpdateDomainRecordArgs::RR>("RR"),
                                 field<&UpdateDomainRecordArgs::Type>("Type"),
                                 field<&UpdateDomainRecordArgs::Value>("Value"),
                                 field<&UpdateDomainRecordArgs::TTL>("TTL"),
                                 field<&UpdateDomainRecordArgs::Priority>("Priority"),
                                 field<&UpdateDomainRecordArgs::Line>("Line")}};
  return s;
}

const fields::Schema& UpdateDomainRecordResponse::schema() {
  static const fields::Schema s{
      "UpdateDomainRecordResponse",
      {fields::embedBase<UpdateDomainRecordResponse, common::Response>("Response"),
       field<&UpdateDomainRecordResponse::InstanceId>("InstanceId"),
       field<&UpdateDomainRecordResponse::RecordId>("RecordId")}};
  return s;
}

}  // namespace ddns::dns
