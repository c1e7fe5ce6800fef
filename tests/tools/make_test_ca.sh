#!/usr/bin/env bash
# A throwaway certificate authority and a code-signing certificate it issued, for tests only:
#   make_test_ca.sh <folder> <password>
# writes ca.pem (the CA's certificate), sign.pem and sign.key (the code-signing certificate and its
# unencrypted key), sign.p12 (both with the CA certificate, under the password), password.txt,
# and tsa.pem with tsa.key, a time-stamping certificate of the same CA.
set -euo pipefail
out=$1
password=$2
mkdir -p "$out"
cd "$out"
days=2
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days "$days" -subj "/CN=Quenwick Throwaway Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout sign.key -out sign.csr -subj "/CN=Quenwick Test Code Signing" 2>/dev/null
printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=codeSigning" "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid" >sign.ext
openssl x509 -req -in sign.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out sign.pem -days "$days" \
    -extfile sign.ext 2>/dev/null
# A time-stamping certificate of the same CA, for tests/tools/test_tsa.py.
openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj "/CN=Quenwick Throwaway Time Stamps" 2>/dev/null
printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=critical,timeStamping" "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid" >tsa.ext
openssl x509 -req -in tsa.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out tsa.pem -days "$days" \
    -extfile tsa.ext 2>/dev/null
printf '%s' "$password" >password.txt
openssl pkcs12 -export -out sign.p12 -inkey sign.key -in sign.pem -certfile ca.pem -passout file:password.txt
rm -f ca.srl sign.csr sign.ext tsa.csr tsa.ext
